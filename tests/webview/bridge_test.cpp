/*
 * Checks the text exchanged with the page in both directions. parse_page_call turns JSON into a
 * command name and arguments or one fixed error, and reply_text wraps a reply in an object with a
 * single key, result or error. A result is already JSON and goes in unquoted, while an error is
 * escaped as a string.
 */
#include "webview/bridge.hpp"

#include <gtest/gtest.h>

#include <string>

namespace omra::webview {
namespace {

TEST(Bridge, ReadsPageCalls) {
  const auto call = parse_page_call(R"({"cmd":"login_account","args":{"username":"Вася","n":2}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->name, "login_account");
  ASSERT_TRUE(call->args.is_object());
  EXPECT_EQ(call->args.find("username")->as_string(), "Вася");

  // An argument JSON.stringify could not write leaves the call without arguments.
  const auto bare = parse_page_call(R"({"cmd":"get_paths"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->args, json::Value(json::Object{}));

  // An explicit null is kept as null, unlike missing arguments, which become an empty object.
  const auto null_args = parse_page_call(R"({"cmd":"x","args":null})");
  ASSERT_TRUE(null_args.has_value());
  EXPECT_TRUE(null_args->args.is_null());

  // A call needs valid JSON, an object and a string cmd; the last text fails only by its trailing
  // comma.
  for (const char* bad :
       {"", "null", "[]", "\"get_paths\"", R"({"args":{}})", R"({"cmd":5})", R"({"cmd":"x",})"}) {
    SCOPED_TRACE(bad);
    const auto result = parse_page_call(bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "malformed call");
  }
}

TEST(Bridge, ReplyTextCarriesResultOrErrorAsData) {
  struct Case {
    Reply reply;
    std::string text;
  };
  // The key marks failure, so an empty error text is still an error. Pasted in unchecked, the
  // sixth reply would close the object early after the 1.
  const Case cases[] = {
      {Reply("{\"username\":\"a\"}"), R"({"result":{"username":"a"}})"},
      {Reply("null"), R"({"result":null})"},
      {Reply("91.3"), R"({"result":91.3})"},
      {Reply(std::unexpected("Не получилось: \"x\"\n")), R"({"error":"Не получилось: \"x\"\n"})"},
      {Reply(std::unexpected("")), R"({"error":""})"},
      // A result that is not exactly one JSON value never reaches the page as such.
      {Reply("1},\"error\":\"x\""), R"({"error":"invalid JSON result"})"},
      {Reply(""), R"({"error":"invalid JSON result"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reply_text(c.reply), c.text);
  }
}

}  // namespace
}  // namespace omra::webview
