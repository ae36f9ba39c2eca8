// Records, lists, maps and enumerations through one field description: object form, array
// form, the parsed-value path and the writer.
#include "json/codec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace omra::json::test_records {

// Reads small test records from JSON text and from parsed values, compares the exact error texts,
// and writes records back. The `Record` and `Enum` specializations describe the types once, and
// reading and writing both work from that description. Text goes through `from_json`, whose errors
// end with a line and column; a tree from `parse_value` goes through `from_value`, whose errors
// have no place. The specializations have to come before the tests that use the codec on these
// types.
struct Inner {
  std::string host;
  std::optional<std::string> tag;
};

// Mixes required, defaulted and optional members, so one record reaches the different rules for a
// missing value. The initializer of `b` is what a document without that key leaves in place.
struct Item {
  std::string a;
  std::string b = "dflt";
  std::uint16_t c = 0;
  std::optional<std::string> d;
  std::vector<Inner> list;
  std::optional<std::string> e;  // optional, but must hold its place in the array form
  std::int64_t f = 0;
};

enum class Side { both, client, server };

// Wraps the enumeration and the map, so both are tested as members of a record.
struct Holder {
  Side side = Side::both;
  std::map<std::string, Inner> by_key;
};

}  // namespace omra::json::test_records

namespace omra::json {
using namespace test_records;

// The order of the tuple is also the order in the array form: `["h"]` fills `host` and leaves
// `tag` empty.
template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields() {
    return std::make_tuple(required("host", &Inner::host), optional("tag", &Inner::tag));
  }
};
// The position in this tuple is the element's index in the array form, `a` at 0 up to `f` at 6,
// and also the order of writing. Moving an entry changes both formats and the lengths in the error
// texts.
template <>
struct Record<Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields() {
    return std::make_tuple(required("a", &Item::a), defaulted("b", &Item::b),
                           required("c", &Item::c), optional("d", &Item::d),
                           defaulted("list", &Item::list), optional_positional("e", &Item::e),
                           defaulted("f", &Item::f));
  }
};
// Names stand in the order of the enumerators: `Side::server` has the value 2 and `names[2]` is
// "server". Reordering one without the other would read and write wrong variants.
template <>
struct Enum<Side> {
  static constexpr std::array<std::string_view, 3> names = {"both", "client", "server"};
};
// Both fields are defaulted, so a document can carry just the one under test.
template <>
struct Record<Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields() {
    return std::make_tuple(defaulted("side", &Holder::side), defaulted("by_key", &Holder::by_key));
  }
};

namespace {

struct Case {
  std::string doc;
  std::string error;  // empty: the document reads
};

// The messages are streamed only when a check fails, so `error()` in the first branch is not
// evaluated on a good result. In the second branch ASSERT is needed, because `error()` may not be
// read from a result that holds a value; it ends this function, skipping the cases left, but not
// the calling test.
void run_item_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = from_json<Item>(c.doc);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.doc << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.doc;
      EXPECT_EQ(r.error().message, c.error) << c.doc;
    }
  }
}

// A missing field is placed at the closing brace: `{"a":"x"}` gives column 9. If several are
// missing, the first declared is named, so `{"b":"x"}` reports `a`. A wrong scalar is placed at
// its last character, 70000 in columns 14 to 18 giving 18, while an unread map is placed just
// before its brace, 22 for a brace at 23. Unknown keys are skipped, even repeated ones, and names
// are case-sensitive.
TEST(JsonRecord, ObjectFormErrorsAndPlaces) {
  run_item_cases({
      {R"({"a":"x","c":1})", ""},
      {R"({"c":1,"zz":[{"q":[1,{}]}],"zz":3,"a":"x"})", ""},
      {R"({"a":"x"})", "missing field `c` at line 1 column 9"},
      {R"({"b":"x"})", "missing field `a` at line 1 column 9"},
      {"{\"a\":\"x\",\n \"a\":\"y\",\"c\":1}", "duplicate field `a` at line 2 column 4"},
      {R"({"a":"x","c":1,"d":null,"d":null})", "duplicate field `d` at line 1 column 27"},
      {R"({"a":"x","c":70000})",
       "invalid value: integer `70000`, expected u16 at line 1 column 18"},
      {R"({"a":"x","c":1.0})",
       "invalid type: floating point `1.0`, expected u16 at line 1 column 16"},
      {R"({"a":"x","c":-0})",
       "invalid type: floating point `-0.0`, expected u16 at line 1 column 15"},
      {R"({"a":"x","c":1e3})",
       "invalid type: floating point `1000.0`, expected u16 at line 1 column 16"},
      {R"({"a":"x","c":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 15"},
      {R"({"a":"x","c":1,"b":null})", "invalid type: null, expected a string at line 1 column 23"},
      {R"({"a":"x","c":1,"list":null})",
       "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"a":"x","c":1,"list":{}})",
       "invalid type: map, expected a sequence at line 1 column 22"},
      {R"({"a":7,"c":1})", "invalid type: integer `7`, expected a string at line 1 column 6"},
      {R"({"a":"q\"\n","c":"1"})", "invalid type: string \"1\", expected u16 at line 1 column 20"},
      // A control character in the string shown, C1 ones too, is written as its escape.
      {R"({"a":"x","c":"\u0085\u001b\t"})",
       "invalid type: string \"\\u{85}\\u{1b}\\t\", expected u16 at line 1 column 29"},
      {R"({"a":"x","c":1,"f":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 38"},
      {R"({"a":"x","c":1,"list":[{"tag":null}]})", "missing field `host` at line 1 column 35"},
      {R"({"a":"x","c":1,"A":2})", ""},
      {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {R"(null)", "invalid type: null, expected struct Item at line 1 column 4"},
      {R"({"a":"x","c":1)", "EOF while parsing an object at line 1 column 14"},
      {R"({"a":"x","c":1} 2)", "trailing characters at line 1 column 17"},
  });
}

// The length reported is the index of the first element that may not be missing. `["x"]` lacks `b`
// at 1, which has a default, then `c` at 2, which has none, so it says 2. `["x","y",3]` gets past
// `d` and `list` and stops at `e`, index 5. Only `f` may be left off after that.
TEST(JsonRecord, ArrayFormDefaultsAndLengths) {
  run_item_cases({
      {R"(["x"])", "invalid length 2, expected struct Item with 7 elements at line 1 column 5"},
      {R"([])", "invalid length 0, expected struct Item with 7 elements at line 1 column 2"},
      {R"(["x","y",3])",
       "invalid length 5, expected struct Item with 7 elements at line 1 column 11"},
      {R"(["x","y",3,null,[],null])", ""},
      {R"(["x","y",3,null,[["h"]],"e",-5])", ""},
      {R"(["x","y",3,null,[],null,1,2])", "trailing characters at line 1 column 27"},
      {R"(["x","y",3,null,[],null,1,])", "trailing comma at line 1 column 27"},
  });
  // The list mixes an array-form and an object-form `Inner`, so the form is chosen for each record
  // by itself.
  auto r = from_json<Item>(R"(["x","y",3,"dd",[["h"],{"host":"i","tag":"t"}],"e",-5])");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->b, "y");
  EXPECT_EQ(r->d, "dd");
  ASSERT_EQ(r->list.size(), 2u);
  EXPECT_EQ(r->list[0].host, "h");
  EXPECT_FALSE(r->list[0].tag.has_value());
  EXPECT_EQ(r->list[1].tag, "t");
  EXPECT_EQ(r->f, -5);
}

TEST(JsonRecord, DefaultsFillMissingKeys) {
  auto r = from_json<Item>(R"({"c":2,"a":"x"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->b, "dflt");
  EXPECT_FALSE(r->d.has_value());
  EXPECT_FALSE(r->e.has_value());
  EXPECT_TRUE(r->list.empty());
}

// A parsed object has its keys sorted, so in the first case `a` is reported although the bad `c`
// comes first in the text. Repeated keys were already merged by `parse_value`, hence no duplicate
// error. Surplus elements give a length error here instead of trailing characters.
TEST(JsonRecord, ParsedValuePathVisitsKeysInByteOrderWithoutPositions) {
  struct VCase {
    std::string doc;
    std::string error;
  };
  const VCase cases[] = {
      {R"({"c":"bad","a":5})", "invalid type: integer `5`, expected a string"},
      {R"({"a":"x","a":"y","c":1})", ""},
      {R"({"a":"x"})", "missing field `c`"},
      {R"(["x","y",3,null,[],null,1,2])", "invalid length 8, expected fewer elements in array"},
      {R"(["x"])", "invalid length 2, expected struct Item with 7 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct Item"},
      {R"({"a":"x","c":2.5})", "invalid type: floating point `2.5`, expected u16"},
  };
  for (const auto& c : cases) {
    auto v = parse_value(c.doc);
    ASSERT_TRUE(v.has_value());
    auto r = from_value<Item>(*v);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.doc << ": " << r.error().message;
      // The fixed "y" fits the one passing case, where the later `a` wins; another passing row
      // would need its own expected value.
      EXPECT_EQ(r->a, "y");
    } else {
      ASSERT_FALSE(r.has_value()) << c.doc;
      EXPECT_EQ(r.error().message, c.error) << c.doc;
    }
  }
}

// Empty optionals are written as null, not left out, and null reads back as empty, so a second
// writing gives the same text. The texts are compared because `Item` has no equality operator.
TEST(JsonRecord, WriterEmitsEveryFieldInDeclarationOrder) {
  Item item;
  item.a = "x";
  item.c = 3;
  item.list.push_back({"h", std::nullopt});
  EXPECT_EQ(
      to_json(item),
      R"({"a":"x","b":"dflt","c":3,"d":null,"list":[{"host":"h","tag":null}],"e":null,"f":0})");
  auto back = from_json<Item>(to_json(item));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(to_json(*back), to_json(item));
}

TEST(JsonEnum, StringOrOneMemberObject) {
  // `side` matters only in rows with an empty `error`; failing rows leave it at its default.
  struct ECase {
    std::string doc;
    std::string error;
    Side side = Side::both;
  };
  const ECase cases[] = {
      {R"({"side":"client"})", "", Side::client},
      {R"({"side":{"server":null}})", "", Side::server},
      {R"({"side": { "server" : null } })", "", Side::server},
      {R"({"side":"Server"})",
       "unknown variant `Server`, expected one of `both`, `client`, `server` at line 1 column 16"},
      {R"({"side":null})", "expected value at line 1 column 9"},
      {R"({"side":5})", "expected value at line 1 column 9"},
      {R"({"side":{"server":1}})", "invalid type: integer `1`, expected unit at line 1 column 19"},
      {R"({"side":{"server":null,"x":1}})", "expected value at line 1 column 22"},
      {R"({"side":{1:null}})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 10"},
      {R"({"side":{"server" null}})", "expected `:` at line 1 column 19"},
      {R"({"side":{}})", "expected value at line 1 column 10"},
  };
  for (const auto& c : cases) {
    // Null and numbers fail at the value's first character, column 9. In the object form the sole
    // member must hold null, and a second member is reported at the end of that null, column 22.
    auto r = from_json<Holder>(c.doc);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.doc << ": " << r.error().message;
      EXPECT_EQ(r->side, c.side) << c.doc;
    } else {
      ASSERT_FALSE(r.has_value()) << c.doc;
      EXPECT_EQ(r.error().message, c.error) << c.doc;
    }
  }
  // The writer uses the string form, whichever of the two forms was read.
  EXPECT_EQ(to_json(Holder{Side::server, {}}), R"({"side":"server","by_key":{}})");

  // A parsed argument value takes the same two forms.
  const ECase value_cases[] = {
      {R"({"side":"client"})", "", Side::client},
      {R"({"side":{"server":null}})", "", Side::server},
      {R"({"side":{"Server":null}})",
       "unknown variant `Server`, expected one of `both`, `client`, `server`"},
      {R"({"side":{"server":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"side":{}})", "invalid type: map, expected variant identifier"},
  };
  // The empty object gets a different message here than from text, so the two paths need separate
  // tables.
  for (const auto& c : value_cases) {
    auto v = parse_value(c.doc);
    ASSERT_TRUE(v.has_value()) << c.doc;
    auto r = from_value<Holder>(*v);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.doc << ": " << r.error().message;
      EXPECT_EQ(r->side, c.side) << c.doc;
    } else {
      ASSERT_FALSE(r.has_value()) << c.doc;
      EXPECT_EQ(r.error().message, c.error) << c.doc;
    }
  }
}

// Map keys are data, so a repeated one replaces the earlier entry, where a repeated record field
// is an error. "k" ends with host "2", and with the empty key the size is 2.
TEST(JsonMap, RepeatedKeyKeepsLastAndAnyKeyIsValid) {
  auto r = from_json<Holder>(R"({"by_key":{"k":{"host":"1"},"":{"host":"e"},"k":{"host":"2"}}})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->by_key.size(), 2u);
  EXPECT_EQ(r->by_key.at("k").host, "2");
  EXPECT_EQ(r->by_key.at("").host, "e");
  auto bad = from_json<Holder>(R"({"by_key":null})");
  EXPECT_EQ(bad.error().message, "invalid type: null, expected a map at line 1 column 14");
  auto bad_entry = from_json<Holder>(R"({"by_key":{"k":{}}})");
  EXPECT_EQ(bad_entry.error().message, "missing field `host` at line 1 column 17");
}

}  // namespace
}  // namespace omra::json
