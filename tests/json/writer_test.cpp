// The writer: compact and pretty layouts, escaping, number forms.
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/number_text.hpp"
#include "json/value.hpp"

namespace omra::json {
namespace {

// Compares the writer's text with exact strings for escapes, floating-point forms and the pretty
// layout, then parses written text again to see that values survive. Some tests drive a `Writer`
// directly, others go through `to_string` and `to_pretty_string`.
TEST(JsonWriter, EscapesExactlyTheRequiredCharacters) {
  Writer w;
  // The length 16 covers the whole input. The slash, 0x7f and the two UTF-8 bytes must pass
  // unescaped.
  w.string(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9", 16));
  EXPECT_EQ(w.text(), "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\"");
}

TEST(JsonWriter, FloatsInShortestFormWithPointZero) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {{4096.0, "4096.0"}, {-0.0, "-0.0"}, {1.5, "1.5"},     {0.1, "0.1"},
                        {1e20, "1e20"},     {1e-7, "1e-7"}, {0.001, "0.001"}, {123.456, "123.456"}};
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.v), c.text);
  EXPECT_EQ(format_f32(91.3f), "91.3");
  EXPECT_EQ(format_f32(50.0f), "50.0");
  EXPECT_EQ(format_f32(0.0f), "0.0");
  Writer w;
  w.begin_array();
  // JSON has no NaN or infinity, so both are written as null and keep their place in the array.
  w.f32(std::numeric_limits<float>::quiet_NaN());
  w.f64(std::numeric_limits<double>::infinity());
  w.f32(100.0f);
  w.end_array();
  EXPECT_EQ(w.text(), "[null,null,100.0]");
}

TEST(JsonWriter, PrettyLayoutTwoSpacesNoFinalLineFeed) {
  auto v = parse_value(R"({"b":[1,{"c":[]}],"a":{},"d":"x"})");
  ASSERT_TRUE(v.has_value());
  // Empty containers stay on one line, also when nested.
  EXPECT_EQ(to_pretty_string(*v),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": []\n    }\n  ],\n  \"d\": "
            "\"x\"\n}");
  EXPECT_EQ(to_string(*v), R"({"a":{},"b":[1,{"c":[]}],"d":"x"})");
}

TEST(JsonWriter, ValuesRoundTrip) {
  const char* docs[] = {R"([1,-1,1.5,"a\nb",true,null,{"k":[{}]}])", R"("\u0000")", R"(-0.0)",
                        R"(18446744073709551615)"};
  for (const char* d : docs) {
    auto v = parse_value(d);
    ASSERT_TRUE(v.has_value()) << d;
    auto again = parse_value(to_string(*v));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *v) << d;
  }
}

}  // namespace
}  // namespace omra::json
