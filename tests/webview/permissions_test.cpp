/*
 * Follows a framework command from the window that sends it to the values it runs with.
 * check_permission decides by window label and command name, resolve_framework_command turns a
 * granted name into an enum value or an error, and the argument readers take typed values out of
 * the JSON arguments. Failures come back as error texts that are compared whole, so rewording a
 * message means changing the tables here too.
 */
#include "webview/permissions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "webview/framework_commands.hpp"

namespace omra::webview {
namespace {

TEST(Permissions, GrantsTheDefaultSetsToTheTwoWindowsOnly) {
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "plugin:app|version", true},
      {"main", "plugin:app|name", true},
      {"chat", "plugin:event|listen", true},
      {"chat", "plugin:event|unlisten", true},
      {"main", "plugin:shell|open", true},
      {"main", "plugin:window|title", true},
      {"chat", "plugin:window|is_minimized", true},
      {"main", "plugin:tray|new", true},
      // Nothing that changes a window, runs a program or reaches an app-wide setting.
      {"main", "plugin:window|create", false},
      {"main", "plugin:window|close", false},
      {"main", "plugin:window|set_title", false},
      {"main", "plugin:window|set_size", false},
      {"chat", "plugin:window|set_focus", false},
      {"main", "plugin:webview|create_webview_window", false},
      {"main", "plugin:webview|set_webview_size", false},
      {"main", "plugin:shell|execute", false},
      {"main", "plugin:shell|spawn", false},
      {"main", "plugin:shell|kill", false},
      {"main", "plugin:app|app_hide", false},
      {"main", "plugin:app|default_window_icon", false},
      {"main", "plugin:fs|read_file", false},
      // Names are matched exactly.
      {"main", "plugin:app|version ", false},
      {"main", "plugin:App|version", false},
      {"main", "plugin:app|", false},
      // Any other window gets nothing, whatever the command.
      {"Main", "plugin:app|version", false},
      {"settings", "plugin:event|listen", false},
      {"", "plugin:app|version", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.command);
    const auto result = check_permission(c.label, c.command);
    EXPECT_EQ(result.has_value(), c.allowed);
    // A refusal reads the same whichever half of the pair failed: an unknown window asking for
    // plugin:app|version and main asking for plugin:fs|read_file both get the "not allowed by ACL"
    // text with the command as it was sent.
    if (!c.allowed) {
      // Ends the test before error() is asked of a result that holds a value.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

TEST(Permissions, ResolvedListHasNoDuplicatesAndOnlyFrameworkNames) {
  const auto granted = granted_framework_commands();
  // The set collapses equal names, so it is smaller than the list as soon as one name is granted
  // twice.
  const std::set<std::string_view> unique(granted.begin(), granted.end());
  EXPECT_EQ(unique.size(), granted.size());
  for (const auto name : granted) {
    EXPECT_TRUE(is_framework_command(name)) << name;
    EXPECT_NE(name.find('|'), std::string_view::npos) << name;
  }
  // Names without a bar are not framework commands, neither one of another kind nor the bare word
  // "plugin".
  EXPECT_FALSE(is_framework_command("get_paths"));
  EXPECT_FALSE(is_framework_command("plugin"));
}

TEST(FrameworkCommands, ResolvesToRefusalNotFoundOrTheHostsOwnCommand) {
  struct Case {
    const char* label;
    const char* command;
    // Empty when the command must fail; only then is the error text compared.
    std::optional<FrameworkCommand> runs;
    const char* error;
  };
  // The two failures show the order of the checks. plugin:window|inner_size is granted but has
  // nothing to run, so it ends as "not found"; plugin:window|set_title is stopped earlier as "not
  // allowed". A name that exists nowhere, such as plugin:nothing|here, is therefore refused too,
  // not reported as missing.
  const Case cases[] = {
      {"main", "plugin:app|name", FrameworkCommand::app_name, ""},
      {"chat", "plugin:app|version", FrameworkCommand::app_version, ""},
      {"main", "plugin:event|listen", FrameworkCommand::event_listen, ""},
      {"chat", "plugin:event|unlisten", FrameworkCommand::event_unlisten, ""},
      {"main", "plugin:shell|open", FrameworkCommand::shell_open, ""},
      {"main", "plugin:window|inner_size", std::nullopt,
       "Command plugin:window|inner_size not found"},
      {"main", "plugin:event|emit", FrameworkCommand::event_emit, ""},
      {"chat", "plugin:event|emit_to", FrameworkCommand::event_emit_to, ""},
      {"other", "plugin:event|emit", std::nullopt, "Command plugin:event|emit not allowed by ACL"},
      {"main", "plugin:window|set_title", std::nullopt,
       "Command plugin:window|set_title not allowed by ACL"},
      {"other", "plugin:app|version", std::nullopt,
       "Command plugin:app|version not allowed by ACL"},
      {"main", "plugin:nothing|here", std::nullopt,
       "Command plugin:nothing|here not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.command);
    const auto result = resolve_framework_command(c.label, c.command);
    // An expected value and an expected error exclude each other, so each case checks just one
    // side of the result.
    if (c.runs) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(*result, *c.runs);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(FrameworkCommands, ReadsTheirArguments) {
  json::Object listen{{"event", json::Value("mc-log")}, {"handler", json::Value(7)}};
  const auto ok = listen_args(json::Value(listen));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->event, "mc-log");
  EXPECT_EQ(ok->handler, 7u);

  json::Object unlisten{{"event", json::Value("mc-log")}, {"eventId", json::Value(3)}};
  ASSERT_TRUE(unlisten_args(json::Value(unlisten)).has_value());
  // The listen object has a valid event but no eventId, so the error must name the id, not the
  // event.
  EXPECT_EQ(unlisten_args(json::Value(listen)).error(), "missing listener id argument `eventId`");

  struct Bad {
    json::Value args;
    const char* error;
  };
  // The event is read before the handler: an empty object lacks both and reports the event, and
  // null arguments read like an empty object. A value of the wrong kind counts as missing, so the
  // handlers -1 and 1.5 give the same error as no handler would. A line feed in a name appears
  // escaped in the message, which keeps the message on one line.
  const Bad bad[] = {
      {json::Value(json::Object{}), "missing text argument `event`"},
      {json::Value(nullptr), "missing text argument `event`"},
      {json::Value(json::Object{{"event", json::Value(5)}, {"handler", json::Value(1)}}),
       "missing text argument `event`"},
      {json::Value(json::Object{{"event", json::Value("a")}, {"handler", json::Value(-1)}}),
       "missing listener id argument `handler`"},
      {json::Value(json::Object{{"event", json::Value("a")}, {"handler", json::Value(1.5)}}),
       "missing listener id argument `handler`"},
      {json::Value(json::Object{{"event", json::Value("a\nb")}, {"handler", json::Value(1)}}),
       "invalid event name \"a\\nb\": only ASCII letters, digits, '-', '/', ':' and '_' are "
       "allowed"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(json::to_string(b.args));
    const auto result = listen_args(b.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), b.error);
  }

  const auto open = open_args(json::Value(json::Object{{"path", json::Value("https://x.ru/a")}}));
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(*open, "https://x.ru/a");
  // A path that is present and is text can still be refused for its address, with an error of its
  // own that repeats the address.
  EXPECT_EQ(
      open_args(json::Value(json::Object{{"path", json::Value("file:///etc/passwd")}})).error(),
      "refused to open address: file:///etc/passwd");
  EXPECT_EQ(open_args(json::Value(json::Object{})).error(), "missing text argument `path`");
}

TEST(FrameworkCommands, ReadsTheTargetEventAndPayloadOfAnEmit) {
  struct Case {
    const char* args;
    bool to;  // emit_to rather than emit
    // Empty means every window; otherwise the label of the one window addressed.
    std::optional<std::string> target;
    const char* event;
    // Compared as JSON text, so key order, spacing and unescaped non-ASCII letters count. An
    // absent payload must come out as the text null.
    const char* payload;
  };
  // A target is either a bare label or an object with a kind: AnyLabel yields its label, and Any
  // yields no target, the same result as a plain emit.
  const Case cases[] = {
      {R"({"event":"chat-event","payload":{"id":1,"msg":"Привет"}})", false, std::nullopt,
       "chat-event", R"({"id":1,"msg":"Привет"})"},
      {R"({"event":"ping"})", false, std::nullopt, "ping", "null"},
      {R"({"event":"ping","payload":[1,"два",null]})", false, std::nullopt, "ping",
       R"([1,"два",null])"},
      // emit ignores a target: it always reaches every window.
      {R"({"target":"chat","event":"ping","payload":1})", false, std::nullopt, "ping", "1"},
      {R"({"target":"chat","event":"ping","payload":"x"})", true, "chat", "ping", R"("x")"},
      {R"({"target":{"kind":"AnyLabel","label":"main"},"event":"ping"})", true, "main", "ping",
       "null"},
      {R"({"target":{"kind":"Any"},"event":"ping","payload":true})", true, std::nullopt, "ping",
       "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto args = json::parse_value(c.args);
    // Stops on a mistake in the table's own JSON before it can be taken for a reader's failure.
    ASSERT_TRUE(args.has_value());
    const auto read = c.to ? emit_to_args(*args) : emit_args(*args);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->target, c.target);
    EXPECT_EQ(read->event, c.event);
    EXPECT_EQ(read->payload_json, c.payload);
  }

  struct Bad {
    const char* args;
    bool to;
    const char* error;
  };
  // emit_to needs both a target and an event, and each is reported under its own name. An unknown
  // kind such as Window counts as a missing target, and so does a label that is not text, even
  // with the kind Any, which works without a label. An empty event name is present but invalid, so
  // it gets the name error and not the "missing" one.
  const Bad bad[] = {
      {R"({"payload":1})", false, "missing text argument `event`"},
      {R"({"event":3})", false, "missing text argument `event`"},
      {R"({"event":"ping"})", true, "missing event target argument `target`"},
      {R"({"target":5,"event":"ping"})", true, "missing event target argument `target`"},
      {R"({"target":{"kind":"Window"},"event":"ping"})", true,
       "missing event target argument `target`"},
      {R"({"target":{"kind":"Any","label":7},"event":"ping"})", true,
       "missing event target argument `target`"},
      {R"({"target":"chat"})", true, "missing text argument `event`"},
      {R"({"event":""})", false,
       "invalid event name \"\": only ASCII letters, digits, '-', '/', ':' and '_' are allowed"},
      {R"({"target":"chat","event":"chat event"})", true,
       "invalid event name \"chat event\": only ASCII letters, digits, '-', '/', ':' and '_' "
       "are allowed"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.args);
    const auto args = json::parse_value(b.args);
    ASSERT_TRUE(args.has_value());
    const auto read = b.to ? emit_to_args(*args) : emit_args(*args);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), b.error);
  }
}

}  // namespace
}  // namespace omra::webview
