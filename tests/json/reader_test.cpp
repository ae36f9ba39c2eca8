// The strict reader: syntax faults with their exact texts and places, numbers, strings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/value.hpp"

namespace omra::json {
namespace {

// Feeds documents to `parse_value` and checks either the value or the exact error text with its
// line and column. Tables cover syntax faults, number classes and the nesting limit; strings and
// repeated keys are compared after decoding. The last test drops exact texts and runs many damaged
// documents, asking only that an error names its place. Nothing is shared between the tests.
struct SyntaxCase {
  std::string doc;
  std::string error;
};

// Columns count bytes from 1, and a line feed starts the count again; the empty document gives
// column 0. Input that ends early is placed at its last byte, so `[1,2` gives 4. Bad UTF-8 is
// reported at the closing quote: the two bad bytes in columns 2 and 3 give column 4.
TEST(JsonReader, SyntaxFaultsCarryTextAndPlace) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,2] x", "trailing characters at line 1 column 7"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"+1", "expected value at line 1 column 1"},
      {"'a'", "expected value at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"[1,\n  Infinity]", "expected value at line 2 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e999]", "number out of range at line 1 column 9"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"tab\there\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      // An escape in the same string must not let its raw bytes skip the check.
      {"\"\\n\xff\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xc0\xaf\\u00e9\"", "invalid unicode code point at line 1 column 10"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto v = parse_value(c.doc);
    // Stops at the first document wrongly accepted, since `error()` may be read only from a failed
    // result.
    ASSERT_FALSE(v.has_value()) << c.doc;
    EXPECT_EQ(v.error().message, c.error) << "document: " << c.doc;
  }
}

TEST(JsonReader, NestingLimitIs127Levels) {
  std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_value(ok).has_value());
  // The 128th bracket is the one refused, so the column equals the depth.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto v = parse_value(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message, "recursion limit exceeded at line 1 column 128");
  // Objects count the same way.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  // Each opening is 5 bytes long, so the 128th brace is at 127 * 5 + 1 = 636. The objects are
  // never closed, but the limit is hit before the end of input.
  EXPECT_EQ(parse_value(objects).error().message, "recursion limit exceeded at line 1 column 636");
}

// Whole numbers from 0 to 2^64 - 1 are unsigned and negative ones down to -2^63 are signed; one
// step beyond either end gives a double. A point or exponent makes a double even for a whole value
// such as 1e3. Too small a magnitude becomes 0.0, whereas 1e400 is an error in the table above.
TEST(JsonReader, NumbersKeepTheirClass) {
  struct Case {
    std::string doc;
    Value expected;
  };
  const Case cases[] = {
      {"0", Value(std::uint64_t{0})},
      {"18446744073709551615", Value(std::uint64_t{18446744073709551615ULL})},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775808", Value(std::int64_t{INT64_MIN})},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"-1", Value(std::int64_t{-1})},
      {"1.0", Value(1.0)},
      {"1e3", Value(1000.0)},
      {"2.5E-1", Value(0.25)},
      {"1e-400", Value(0.0)},
      {"0.1", Value(0.1)},
  };
  for (const auto& c : cases) {
    auto v = parse_value(c.doc);
    ASSERT_TRUE(v.has_value()) << c.doc << ": " << v.error().message;
    EXPECT_EQ(*v, c.expected) << c.doc;
  }
  // Integers have no negative zero, so `-0` has to become a double to keep its sign. The sign bit
  // is tested because -0.0 compares equal to 0.0.
  auto neg_zero = parse_value("-0");
  ASSERT_TRUE(neg_zero->is_f64());
  EXPECT_TRUE(std::signbit(neg_zero->as_f64()));
}

TEST(JsonReader, StringsDecodeEscapesAndPairs) {
  // The raw literal passes the backslashes on to the reader. The surrogate pair joins as 0x10000 +
  // 0x3D * 0x400 + 0x200 = 0x1F600, which is four bytes in UTF-8.
  auto v = parse_value(R"("a\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00z")");
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80z");
  // Unescaped UTF-8 must come out byte for byte.
  auto raw = parse_value("\"\xD0\x9F\xD1\x80\xD0\xB8\"");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->as_string(), "\xD0\x9F\xD1\x80\xD0\xB8");
}

// Written text shows both rules at once: `a` moves ahead of `b`, and `b` holds 2. The outer spaces
// show that blanks around the document are allowed.
TEST(JsonReader, ObjectsSortKeysAndKeepTheLastOfARepeatedKey) {
  auto v = parse_value(R"( {"b":1, "a":[true,false,null], "b":2} )");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_string(*v), R"({"a":[true,false,null],"b":2})");
}

// Every byte of a valid document replaced by bytes that tend to break readers: the reader
// must give a value or an error with its place, never crash or hang.
TEST(JsonReader, MangledDocumentsNeverBreakTheReader) {
  // In the raw literal the escapes stay as separate characters, so the loop can also damage the
  // middle of one.
  const std::string doc =
      R"({"a":[1,-2.5e3,"x\u00e9\ud83d\ude00",{"b":null,"c":true}],"d":"\\","e":{}})";
  const char subs[] = {'\0', '"', '\\', '[', ']', '{',    '}',    ',',    ':',
                       '-',  'e', '.',  '0', 'u', '\x7f', '\x80', '\xff', ' '};
  for (std::size_t i = 0; i < doc.size(); ++i) {
    for (char s : subs) {
      std::string m = doc;
      m[i] = s;
      auto v = parse_value(m);
      // Either result is allowed, because some replacements leave valid JSON: a 0 in place of the
      // 1 in `[1,` is still a number.
      if (!v) {
        EXPECT_NE(v.error().message.find(" at line "), std::string::npos) << m;
      }
      // The first i bytes end just before the replaced one, so this tests truncation by itself; i
      // = 0 gives the empty document.
      auto cut = parse_value(std::string_view(m).substr(0, i));
      if (!cut) {
        EXPECT_NE(cut.error().message.find(" at line "), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace omra::json
