/*
 * Registers a small table of commands and checks how a call by name turns a JSON argument object
 * into typed parameters, then into a reply or an exact error text. The Dispatcher fixture sends
 * each call through dispatch with a promise behind the reply and waits for the answer, so pool and
 * inline commands are checked the same way. Commands registered with add run on the task pool;
 * those registered with add_inline answer before dispatch returns. Tests that need a body to block
 * or record its thread build a table of their own.
 */
#include "shell/command_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/awaited_reply.hpp"
#include "support/recording_app_handle.hpp"

namespace omra::shell {
namespace {

using namespace std::chrono_literals;

// A table with the argument shapes the launcher's commands use; each body answers its
// arguments back so that the reading is visible.
CommandTable sample_table() {
  CommandTable t;
  t.add("logout", [](CommandContext&) { return null_result(); });
  t.add(
      "set_launch_options",
      args(arg<std::optional<std::uint32_t>>("maxHeapMb"), arg<std::string>("extraJvmArgs"),
           arg<std::string>("wrapperCommand")),
      [](CommandContext&, std::optional<std::uint32_t> heap, std::string extra,
         std::string wrapper) {
        // An absent heap prints as none, so a missing or null maxHeapMb can be told from a number
        // in the reply.
        return CommandResult((heap ? std::to_string(*heap) : "none") + "|" + extra + "|" + wrapper);
      });
  t.add("l2_chat_chars", args(arg<std::int64_t>("server")),
        [](CommandContext&, std::int64_t server) { return CommandResult(std::to_string(server)); });
  t.add("claim_account",
        args(arg<std::string>("username"), arg<std::string>("tempPassword"),
             arg<std::optional<std::string>>("deviceLabel")),
        [](CommandContext&, std::string user, std::string temp, std::optional<std::string> label) {
          // The marker keeps an absent label apart from an empty one, which would print nothing
          // after the last bar.
          return CommandResult(user + "|" + temp + "|" + label.value_or("<absent>"));
        });
  t.add("upload_skin", args(arg<std::vector<std::uint8_t>>("pngBytes")),
        [](CommandContext&, std::vector<std::uint8_t> bytes) {
          // The size alone shows that the JSON array was read as bytes: [137,80,78,71] answers 4.
          return CommandResult(std::to_string(bytes.size()));
        });
  t.add("chat_send", args(arg<std::string>("text")), [](CommandContext&, std::string text) {
    // An error made by the body itself, after its arguments were read; it must reach the reply
    // without the "invalid args" wording around it.
    if (text.empty()) return CommandResult(std::unexpected("validation: empty"));
    return CommandResult(json::to_json(text));
  });
  t.add_inline("l2_is_running", [](CommandContext&) { return CommandResult("false"); });
  return t;
}

// Shares one sample table, a recording app handle and a task pool among the calls of a test, and
// turns the callback style of dispatch into a plain return value.
class Dispatcher : public ::testing::Test {
 protected:
  // Dispatches one call and waits for its one answer.
  shell::Reply call(std::string name, const Payload& payload) {
    // Shared with the reply callback, so an answer that comes after the wait below has given up
    // still finds a live promise.
    auto answer = std::make_shared<std::promise<shell::Reply>>();
    std::function<void(shell::Reply)> reply = [answer](shell::Reply r) {
      answer->set_value(std::move(r));  // a second answer would throw here
    };
    // A false result means the table does not know the name. The fixture turns it into a marker
    // text of its own, which the test for unknown names looks for.
    bool known = table_.dispatch(std::move(name), payload, "main", reply, app_, pool_);
    if (!known) return std::unexpected(std::string("<not dispatched>"));
    // Taking the future after dispatch loses nothing: an inline command has already set the value
    // by now, and the promise keeps it.
    auto f = answer->get_future();
    // Bounded, so a command that never replies fails its test with a marker text instead of
    // hanging the run.
    if (f.wait_for(5s) != std::future_status::ready)
      return std::unexpected(std::string("<no answer>"));
    return f.get();
  }
  shell::Reply call_json(std::string name, std::string_view args_json) {
    auto v = json::parse_value(args_json);
    EXPECT_TRUE(v.has_value()) << args_json;
    return call(std::move(name), shell::Payload(*v));
  }

  CommandTable table_ = sample_table();
  test::RecordingAppHandle app_;
  // Declared last and so destroyed first, while the table and the app handle passed along with it
  // to dispatch still exist.
  runtime::TaskPool pool_;
};

// Each row is one call and its whole reply. The error texts are compared word for word, so a
// change in wording, quoting or number format fails here.
TEST_F(Dispatcher, ReadsArgumentsInOrderWithExactErrorTexts) {
  struct Case {
    const char* command;
    const char* args;
    shell::Reply expected;
  };
  using U = std::unexpected<std::string>;
  // The number rows sit on the edges of the types: 4294967296 is 2^32, one past the largest u32,
  // and 9223372036854775808 is 2^63, one past the largest i64. A number with a fraction or
  // exponent counts as floating point even when it is whole, so 4096.0 is refused and 1e3 is
  // reported as 1000.0. An optional argument takes both a missing key and null, while a required
  // one gives a different error for each.
  const Case cases[] = {
      {"set_launch_options", R"({"extraJvmArgs":"-Xs","wrapperCommand":"w"})", "none|-Xs|w"},
      {"set_launch_options", R"({"maxHeapMb":null,"extraJvmArgs":"","wrapperCommand":""})",
       "none||"},
      {"set_launch_options", R"({"maxHeapMb":4096,"extraJvmArgs":"a","wrapperCommand":"b"})",
       "4096|a|b"},
      {"set_launch_options", R"({"maxHeapMb":4294967296,"extraJvmArgs":"a","wrapperCommand":"b"})",
       U("invalid args `maxHeapMb` for command `set_launch_options`: invalid value: integer "
         "`4294967296`, expected u32")},
      {"set_launch_options", R"({"maxHeapMb":-1,"extraJvmArgs":"a","wrapperCommand":"b"})",
       U("invalid args `maxHeapMb` for command `set_launch_options`: invalid value: integer `-1`, "
         "expected u32")},
      {"set_launch_options", R"({"maxHeapMb":4096.0,"extraJvmArgs":"a","wrapperCommand":"b"})",
       U("invalid args `maxHeapMb` for command `set_launch_options`: invalid type: floating point "
         "`4096.0`, expected u32")},
      // The first failing argument is reported; the later ones are not read.
      {"set_launch_options", R"({"maxHeapMb":"big"})",
       U("invalid args `maxHeapMb` for command `set_launch_options`: invalid type: string "
         "\"big\", expected u32")},
      {"set_launch_options", R"({"maxHeapMb":2048,"wrapperCommand":5})",
       U("invalid args `extraJvmArgs` for command `set_launch_options`: command "
         "set_launch_options missing required key extraJvmArgs")},
      {"set_launch_options", R"({"extraJvmArgs":null,"wrapperCommand":""})",
       U("invalid args `extraJvmArgs` for command `set_launch_options`: invalid type: null, "
         "expected a string")},
      {"l2_chat_chars", R"({"server":1})", "1"},
      {"l2_chat_chars", R"({"server":-1})", "-1"},
      {"l2_chat_chars", R"({"server":"1"})",
       U("invalid args `server` for command `l2_chat_chars`: invalid type: string \"1\", expected "
         "i64")},
      {"l2_chat_chars", R"({"server":9223372036854775808})",
       U("invalid args `server` for command `l2_chat_chars`: invalid value: integer "
         "`9223372036854775808`, expected i64")},
      {"l2_chat_chars", R"({"server":1e3})",
       U("invalid args `server` for command `l2_chat_chars`: invalid type: floating point "
         "`1000.0`, "
         "expected i64")},
      {"l2_chat_chars", R"({"server":null})",
       U("invalid args `server` for command `l2_chat_chars`: invalid type: null, expected i64")},
      {"claim_account", R"({"username":"u","tempPassword":"t"})", "u|t|<absent>"},
      {"claim_account", R"({"username":"u","tempPassword":"t","deviceLabel":"pc"})", "u|t|pc"},
      {"claim_account", R"({"username":"u"})",
       U("invalid args `tempPassword` for command `claim_account`: command claim_account missing "
         "required key tempPassword")},
      {"claim_account", R"({"username":"u","tempPassword":"t","deviceLabel":7})",
       U("invalid args `deviceLabel` for command `claim_account`: invalid type: integer `7`, "
         "expected a string")},
      {"upload_skin", R"({"pngBytes":[]})", "0"},
      {"upload_skin", R"({"pngBytes":[137,80,78,71]})", "4"},
      {"upload_skin", R"({"pngBytes":[1,256]})",
       U("invalid args `pngBytes` for command `upload_skin`: invalid value: integer `256`, "
         "expected "
         "u8")},
      {"upload_skin", R"({"pngBytes":"iVBORw0KGgo="})",
       U("invalid args `pngBytes` for command `upload_skin`: invalid type: string "
         "\"iVBORw0KGgo=\", expected a sequence")},
      // Keys a command does not take are ignored; an argument object that is no object has
      // none of the keys.
      {"logout", R"({"server":1})", "null"},
      {"chat_send", R"(["hello"])",
       U("invalid args `text` for command `chat_send`: command chat_send missing required key "
         "text")},
      // A body's own error passes unchanged.
      {"chat_send", R"({"text":""})", U("validation: empty")},
  };
  for (const auto& c : cases) {
    // Failures print the command and its arguments, since all rows share this one assertion.
    EXPECT_EQ(call_json(c.command, c.args), c.expected) << c.command << " " << c.args;
  }
}

// Raw bytes have no keys to look up, so the first argument read fails, with a text that differs
// from the one for a missing key.
TEST_F(Dispatcher, BytesPayloadIsRefusedWhereArgumentsAreNeeded) {
  EXPECT_EQ(call("l2_chat_chars", shell::RawPayload{"\x01\x02"}),
            shell::Reply(std::unexpected(
                "invalid args `server` for command `l2_chat_chars`: command l2_chat_chars expected "
                "a value for key server but the IPC call used a bytes payload")));
}

// With no arguments to read, the kind of payload is never questioned and the body runs as usual.
TEST_F(Dispatcher, CommandsWithoutArgumentsIgnoreABytesPayload) {
  EXPECT_EQ(call("logout", shell::RawPayload{"\x01"}), shell::Reply("null"));
}

// Names match exactly: a change of case, a trailing space or an empty name finds nothing. dispatch
// then returns false without replying, so a caller can try elsewhere, while handle sends the "not
// found" error itself.
TEST_F(Dispatcher, UnknownNamesAreLeftToTheCallerAndHandleAnswersThem) {
  for (const char* name : {"Get_paths", "logout ", "", "plugin:shell|open", "LOGOUT"}) {
    EXPECT_EQ(call(name, json::Value(json::Object{})),
              shell::Reply(std::unexpected("<not dispatched>")))
        << name;
  }
  std::promise<shell::Reply> answer;
  table_.handle(shell::Call{"Logout", json::Object{}, "main",
                            [&](shell::Reply r) { answer.set_value(std::move(r)); }},
                app_, pool_);
  // get waits for the answer here, so the promise that the reply captured by reference is still
  // alive when it is set.
  EXPECT_EQ(answer.get_future().get(), shell::Reply(std::unexpected("Command Logout not found")));
}

TEST_F(Dispatcher, InlineCommandsAnswerBeforeDispatchReturnsOthersOnThePool) {
  std::optional<shell::Reply> inline_answer;
  // Writes to a local without any lock, which is sound because an inline command replies on this
  // thread before dispatch returns. The check right after dispatch depends on that too.
  std::function<void(shell::Reply)> reply = [&](shell::Reply r) { inline_answer = std::move(r); };
  ASSERT_TRUE(table_.dispatch("l2_is_running", json::Object{}, "main", reply, app_, pool_));
  EXPECT_EQ(inline_answer, shell::Reply("false"));

  // The body below refers to locals of this test, so it gets its own table instead of a place in
  // the shared one.
  shell::CommandTable t;
  std::promise<std::thread::id> body_thread;
  std::promise<void> release;
  // A shared_future can be copied into the body, which std::function requires of everything a
  // lambda captures; a plain future can only be moved.
  std::shared_future<void> gate = release.get_future().share();
  t.add("l2_play", [&, gate](CommandContext& ctx) {
    body_thread.set_value(std::this_thread::get_id());
    // Bounded: a body run inline would hold the dispatch, and the test, here.
    gate.wait_for(5s);
    // The window name given to dispatch must arrive in the context of the body.
    EXPECT_EQ(ctx.window, "chat");
    return shell::null_result();
  });
  test::AwaitedReply answer;
  std::function<void(shell::Reply)> r2 = answer.sink();
  ASSERT_TRUE(t.dispatch("l2_play", json::Object{}, "chat", r2, app_, pool_));
  // dispatch returned while the body still waits: it runs elsewhere.
  auto id = body_thread.get_future();
  // Waits until the body has really started. Without this, the id could be asked for before any
  // thread had set it.
  ASSERT_EQ(id.wait_for(5s), std::future_status::ready);
  EXPECT_NE(id.get(), std::this_thread::get_id());
  // Opens the gate so that the body can finish; otherwise it would sit out its own five second
  // limit before replying.
  release.set_value();
  EXPECT_EQ(answer.wait("l2_play"), shell::Reply("null"));
}

TEST_F(Dispatcher, CallsOfOneCommandRunSideBySide) {
  shell::CommandTable t;
  // Counts bodies that have entered and is never lowered, so a body that finishes early cannot
  // hide itself from the other.
  std::atomic<int> inside{0};
  t.add("l2_play", [&](CommandContext&) {
    ++inside;
    // Each waits for the other: only possible when the second call is neither refused nor
    // queued behind the first.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (inside.load() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    // If the second call were queued behind the first, the first would see 1 until its deadline
    // and answer false, and the second would then see 2 and answer true. Both replies are checked
    // for this reason.
    return shell::CommandResult(inside.load() == 2 ? "true" : "false");
  });
  test::AwaitedReply a, b;
  std::function<void(shell::Reply)> ra = a.sink();
  std::function<void(shell::Reply)> rb = b.sink();
  t.dispatch("l2_play", json::Object{}, "main", ra, app_, pool_);
  t.dispatch("l2_play", json::Object{}, "main", rb, app_, pool_);
  EXPECT_EQ(a.wait("the first l2_play"), shell::Reply("true"));
  EXPECT_EQ(b.wait("the second l2_play"), shell::Reply("true"));
}

// The inline command is listed among the others at the place where it was added, so names() does
// not group by mode.
TEST(CommandTable, KeepsRegistrationOrder) {
  auto t = sample_table();
  EXPECT_EQ(t.names(), (std::vector<std::string>{"logout", "set_launch_options", "l2_chat_chars",
                                                 "claim_account", "upload_skin", "chat_send",
                                                 "l2_is_running"}));
  EXPECT_EQ(t.mode("l2_is_running"), CommandTable::Mode::inline_call);
  EXPECT_EQ(t.mode("logout"), CommandTable::Mode::task);
  EXPECT_FALSE(t.contains("get_paths"));
}

TEST(CommandTableDeathTest, ANameRegisteredTwiceStopsTheProcess) {
  // Earlier tests may have left threads behind (pools, the link opener's reaper).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, which must die with this text on its error output. The test
  // process itself goes on.
  EXPECT_DEATH(
      {
        shell::CommandTable t;
        t.add("logout", [](CommandContext&) { return shell::null_result(); });
        t.add("logout", [](CommandContext&) { return shell::null_result(); });
      },
      "command logout registered twice");
}

}  // namespace
}  // namespace omra::shell
