#include "community/event_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/codec.hpp"
#include "json/value.hpp"

namespace omra::community {
namespace {

// What the generic value writes again, or "-" when the text is not one JSON value.
std::string rewritten(std::string_view text) {
  auto value = json::from_json<json::Value>(text);
  return value ? json::to_json(*value) : "-";
}

TEST(EventJson, TextsInTheWritersFormPassAsTheyAre) {
  const std::vector<std::string> canonical = {
      R"({"char":"Hero","id":1,"msg":"hello there"})",
      R"({})",
      R"([])",
      R"([[],{},[{"":0}]])",
      R"({"":1,"a":2,"ab":3,"b":4})",
      R"("Привет, \"мир\" \\ \n\t\b\f\r \u0001\u001f")",
      "\"\x7f\xe2\x80\xa8/\"",
      R"(true)",
      R"(null)",
      R"([false,-1,0,18446744073709551615,-9223372036854775808])",
      R"({"a":{"b":{"c":[1,{"d":null}]}}})",
  };
  for (const auto& text : canonical) {
    EXPECT_TRUE(is_compact_canonical_json(text)) << text;
    // The check may only pass what the long way would give back unchanged.
    EXPECT_EQ(rewritten(text), text);
    EXPECT_EQ(event_payload(text), text);
  }
}

TEST(EventJson, OtherFormsTakeTheLongWayAndGetTheSamePayload) {
  const std::vector<std::string> other = {
      R"({"b":1,"a":2})",  // keys out of order
      R"({"a":1,"a":2})",  // a key twice: the last one stays
      R"({ "a": 1 })",     // white space
      " 1",
      "1 ",
      R"("\/")",  // escapes the writer does not use
      R"("\u0041")",
      R"("\u001F")",
      R"("\u000a")",
      R"({"\u0061":1})",  // an escaped key
      "-0",
      "1.5",
      "1e3",
      "18446744073709551616",
      "-9223372036854775809",
      std::string(65, '[') + std::string(65, ']'),  // deeper than the check follows
  };
  for (const auto& text : other) {
    EXPECT_FALSE(is_compact_canonical_json(text)) << text;
    EXPECT_EQ(event_payload(text), rewritten(text)) << text;
  }
}

TEST(EventJson, TextsThatAreNoJsonValueSendNothing) {
  const std::vector<std::string> broken = {
      "",        "not json",  "{",        "[1,]",        R"({"a"})",  R"({"a":})", "1 2",
      "01",      "-",         "tru",      R"("open)",    "\"a\x01\"", "[1}",       "{\"a\":1]",
      "\"\\x\"", "\"\\u00\"", "\"\xff\"", R"({"a":1,})", R"({1:2})",  "[]]",       "nul",
  };
  for (const auto& text : broken) {
    EXPECT_FALSE(is_compact_canonical_json(text)) << text;
    EXPECT_EQ(event_payload(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace omra::community
