/*
 * Calls the community commands through a command table, as a page would, and checks their replies,
 * the requests a local fake server recorded and the state of the stream tasks. The fixture
 * registers the commands with the fake site's environment and gets back the slots that hold the
 * chat, private message and clan tasks. Stream requests get an answer that stays open, other
 * requests get `next` when it is set. Tests change `site.user` and `site.failure` between calls to
 * play sign-out and a broken profile. The tests outside the fixture need no server: they call the
 * text check, the error texts and the window opener directly.
 */
#include "community/community_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "community/chat_error.hpp"
#include "community/site_calls.hpp"
#include "community_fixture.hpp"
#include "support/fake_site.hpp"
#include "text/unicode_text.hpp"

namespace omra::community {
namespace {

using namespace std::chrono_literals;
using testing::call;
using testing::Site;

// Subscriptions and chat_send answer with this text when signed out; the signed queries have a
// different one.
const char* const no_profile_text = "auth: profile not found — login first";

// Member order matters: destruction runs backwards, so the runtime goes before `site`, whose
// clients the environment holds by raw pointer.
class CommunityCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    site.server.set_handler([this](const test::RecordedRequest& r) { return answer(r); });
    slots = register_community_commands(table, rt, site.env());
  }
  // Ends the streams still held open while the server and clients exist. The shutdown test has
  // already called this once by then.
  void TearDown() override { rt.shutdown(5s); }

  virtual test::FakeResponse answer(const test::RecordedRequest& r) {
    // Streams are picked out before `next` is looked at, so a test can set an answer while
    // subscriptions run. The target includes the query, hence a search and not an exact match.
    if (r.target.find("/stream") != std::string::npos) {
      test::FakeResponse quiet;
      quiet.shape = test::FakeResponse::Shape::events;
      // The server does not close the stream by itself, so a finished task points to the slots or
      // the runtime having ended it.
      quiet.hold_open = true;
      return quiet;
    }
    // `next` is copied, not used up: it answers each later request that is no stream until a test
    // assigns another.
    if (next) {
      auto n = *next;
      return n;
    }
    // The spaces are there on purpose: queries must reply {"ok":[1,2]}, which shows the body was
    // parsed and written again.
    return test::FakeResponse::text(200, R"({"ok": [1, 2]})");
  }
  shell::Reply run(const std::string& name, std::string_view args = "{}") {
    return call(table, app, rt, name, args);
  }
  // Matches on the path without its query and keeps the order of arrival, so back() is the newest
  // request to that path.
  std::vector<test::RecordedRequest> requests_to(std::string_view path) {
    std::vector<test::RecordedRequest> out;
    for (auto& r : site.server.requests())
      if (test::path_of(r) == path) out.push_back(r);
    return out;
  }

  Site site;
  std::optional<test::FakeResponse> next;
  runtime::Runtime rt;
  shell::CommandTable table;
  test::RecordingAppHandle app{{"main"}};
  std::shared_ptr<StreamSlots> slots;
};

TEST_F(CommunityCommands, RegistersTheSeventeenCommands) {
  // The vectors are compared in order, so a command that is added, dropped or moved fails here.
  EXPECT_EQ(table.names(),
            (std::vector<std::string>{
                "chat_subscribe", "chat_unsubscribe", "l2_chat_subscribe", "l2_pm_subscribe",
                "l2_clan_subscribe", "chat_send", "chat_open_window", "l2_chat_chars",
                "l2_chat_feed", "l2_chat_send", "l2_presence_ping", "l2_players", "l2_pm_send",
                "l2_pm_history", "l2_clan_info", "l2_clan_feed", "l2_clan_send"}));
}

TEST_F(CommunityCommands, ChatSubscribeKeepsARunningTaskOfTheSlot) {
  // The reply comes once the stream is started, not when it ends; otherwise this call would wait
  // on a stream that stays open.
  ASSERT_EQ(run("chat_subscribe"), shell::Reply("null"));
  auto general = slots->chat_task();
  ASSERT_EQ(run("chat_subscribe"), shell::Reply("null"));
  EXPECT_FALSE(general.finished());
  // At most one rather than exactly one: the reply may arrive before the task's request has
  // reached the server.
  EXPECT_EQ(requests_to("/api/chat/stream").size() <= 1u, true);

  // Server chat and general chat share one slot, and this command replaces what runs there, so the
  // general task ends.
  ASSERT_EQ(run("l2_chat_subscribe", R"({"server":2})"), shell::Reply("null"));
  EXPECT_TRUE(general.wait_for(2s));
  auto per_server = slots->chat_task();
  // chat_subscribe keeps any running task of the slot, even one started by l2_chat_subscribe.
  // Switching back to general chat needs chat_unsubscribe first.
  ASSERT_EQ(run("chat_subscribe"), shell::Reply("null"));
  EXPECT_FALSE(per_server.finished());

  ASSERT_EQ(run("chat_unsubscribe"), shell::Reply("null"));
  EXPECT_TRUE(per_server.wait_for(2s));
  EXPECT_TRUE(slots->chat_task().finished());
  // Unsubscribing with nothing running is no error.
  EXPECT_EQ(run("chat_unsubscribe"), shell::Reply("null"));
}

TEST_F(CommunityCommands, AbortAndReplaceSubscriptions) {
  ASSERT_EQ(run("l2_pm_subscribe", R"({"server":1})"), shell::Reply("null"));
  auto first = slots->pm_task();
  ASSERT_EQ(run("l2_pm_subscribe", R"({"server":2})"), shell::Reply("null"));
  // An aborted task may need a moment to stop, so the old handle is waited for, while the slot
  // already holds the new task.
  EXPECT_TRUE(first.wait_for(2s));
  EXPECT_FALSE(slots->pm_task().finished());

  ASSERT_EQ(run("l2_clan_subscribe", R"({"server":1,"character":"Hero"})"), shell::Reply("null"));
  auto clan = slots->clan_task();
  // An empty character means no clan stream: the running one ends and none takes its place.
  ASSERT_EQ(run("l2_clan_subscribe", R"({"server":1,"character":""})"), shell::Reply("null"));
  EXPECT_TRUE(clan.wait_for(2s));
  EXPECT_TRUE(slots->clan_task().finished());
}

TEST_F(CommunityCommands, FailedSubscriptionsLeaveTheirSlotAlone) {
  ASSERT_EQ(run("l2_pm_subscribe", R"({"server":1})"), shell::Reply("null"));
  ASSERT_EQ(run("l2_clan_subscribe", R"({"server":1,"character":"Hero"})"), shell::Reply("null"));
  auto pm = slots->pm_task();
  auto clan = slots->clan_task();

  site.user.reset();
  EXPECT_EQ(run("l2_pm_subscribe", R"({"server":2})"),
            shell::Reply(std::unexpected(no_profile_text)));
  // The empty character would only clear the slot, yet the profile is asked for first, so the call
  // fails and the running clan stream stays.
  EXPECT_EQ(run("l2_clan_subscribe", R"({"server":1,"character":""})"),
            shell::Reply(std::unexpected(no_profile_text)));
  EXPECT_EQ(run("chat_subscribe"), shell::Reply(std::unexpected(no_profile_text)));
  // A set `failure` wins over the missing user, and subscriptions put "crypto: " before its text.
  site.failure = "dpapi: CryptUnprotectData failed";
  EXPECT_EQ(run("l2_pm_subscribe", R"({"server":2})"),
            shell::Reply(std::unexpected("crypto: dpapi: CryptUnprotectData failed")));
  // `failure` is still set, yet the reply is about the argument: arguments are decoded before the
  // account is asked. rfind with position 0 tests for a prefix.
  EXPECT_EQ(run("l2_pm_subscribe", R"({"server":"1"})").error().rfind("invalid args `server`", 0),
            0u);
  EXPECT_FALSE(pm.finished());
  EXPECT_FALSE(clan.finished());

  // Signed out: the unsigned server chat still streams.
  EXPECT_EQ(run("l2_chat_subscribe", R"({"server":1})"), shell::Reply("null"));
  EXPECT_FALSE(slots->chat_task().finished());
}

TEST_F(CommunityCommands, SignOutEndsTheStreamsOfTheAccountOnly) {
  ASSERT_EQ(run("l2_pm_subscribe", R"({"server":1})"), shell::Reply("null"));
  ASSERT_EQ(run("l2_clan_subscribe", R"({"server":1,"character":"Hero"})"), shell::Reply("null"));
  ASSERT_EQ(run("l2_chat_subscribe", R"({"server":1})"), shell::Reply("null"));
  auto pm = slots->pm_task(), clan = slots->clan_task(), server_chat = slots->chat_task();
  slots->signed_out();
  EXPECT_TRUE(pm.wait_for(2s));
  EXPECT_TRUE(clan.wait_for(2s));
  // The server chat is unsigned, so it does not belong to the account and outlives the sign-out.
  EXPECT_FALSE(server_chat.finished());

  // Needed before the general chat can be tested: chat_subscribe would otherwise keep the server
  // chat that still runs in the slot.
  ASSERT_EQ(run("chat_unsubscribe"), shell::Reply("null"));
  ASSERT_EQ(run("chat_subscribe"), shell::Reply("null"));
  auto general = slots->chat_task();
  slots->signed_out();
  EXPECT_TRUE(general.wait_for(2s));
}

TEST_F(CommunityCommands, SignInStartsTheAccountsStreamsAgain) {
  ASSERT_EQ(run("l2_pm_subscribe", R"({"server":2})"), shell::Reply("null"));
  ASSERT_EQ(run("l2_clan_subscribe", R"({"server":2,"character":"Hero"})"), shell::Reply("null"));
  ASSERT_EQ(run("chat_subscribe"), shell::Reply("null"));
  // Request counts are running totals in this test: 3 after the subscriptions, 6 after the first
  // sign-in, 8 after the second. Waiting here makes sure the first three are not mistaken for
  // restarts.
  ASSERT_TRUE(site.server.wait_for_requests(3, 5s));
  slots->signed_out();
  EXPECT_TRUE(slots->pm_task().finished());

  // Signed in again as the same account: all three run again with their arguments.
  slots->signed_in();
  ASSERT_TRUE(site.server.wait_for_requests(6, 5s));
  // Handles of the restarted tasks, taken now because the next sign-in must end exactly these.
  auto pm = slots->pm_task(), clan = slots->clan_task(), general = slots->chat_task();
  EXPECT_FALSE(pm.finished());
  EXPECT_FALSE(clan.finished());
  EXPECT_FALSE(general.finished());
  EXPECT_EQ(requests_to("/api/pm/stream").back().target, "/api/pm/stream?server=2");
  EXPECT_EQ(requests_to("/api/clan/stream").back().target,
            "/api/clan/stream?server=2&character=Hero");

  // Another account while they run: its own key and name; the clan stream, whose character
  // was the other account's, is not started for it.
  site.user = testing::test_user("bob");
  slots->signed_in();
  EXPECT_TRUE(pm.wait_for(2s));
  EXPECT_TRUE(clan.wait_for(2s));
  EXPECT_TRUE(general.wait_for(2s));
  EXPECT_TRUE(slots->clan_task().finished());
  // Six so far plus two: the private message and general chat streams start for bob, the clan
  // stream does not.
  ASSERT_TRUE(site.server.wait_for_requests(8, 5s));
  EXPECT_EQ(requests_to("/api/pm/stream").back().header("X-User"), "bob");
  EXPECT_EQ(requests_to("/api/chat/stream").back().header("X-User"), "bob");
  // One request from the subscription and one from alice's second sign-in; bob added none.
  EXPECT_EQ(requests_to("/api/clan/stream").size(), 2u);

  // A new subscription replaces what a sign-out left to start again.
  slots->signed_out();
  ASSERT_EQ(run("l2_chat_subscribe", R"({"server":1})"), shell::Reply("null"));
  auto server_chat = slots->chat_task();
  slots->signed_in();
  // False means still running. A general chat wrongly started again would take over this slot and
  // end the server chat, and the wait gives that time to show.
  EXPECT_FALSE(server_chat.wait_for(300ms));
  EXPECT_FALSE(slots->pm_task().finished());

  // Without a profile nothing starts.
  slots->signed_out();
  // The user goes after the sign-out, so streams are remembered for a restart but signed_in finds
  // no account to start them for.
  site.user.reset();
  slots->signed_in();
  EXPECT_TRUE(slots->pm_task().finished());
}

TEST_F(CommunityCommands, ShutdownEndsEveryStreamWithinItsGrace) {
  ASSERT_EQ(run("l2_chat_subscribe", R"({"server":1})"), shell::Reply("null"));
  ASSERT_EQ(run("l2_pm_subscribe", R"({"server":1})"), shell::Reply("null"));
  ASSERT_EQ(run("l2_clan_subscribe", R"({"server":1,"character":"Hero"})"), shell::Reply("null"));
  // All three streams must have reached the server, so that shutdown has to break open connections
  // and not just tasks about to start.
  ASSERT_TRUE(site.server.wait_for_requests(3, 5s));
  EXPECT_TRUE(rt.shutdown(2s));
  // Checked without waiting: once shutdown has returned true, the tasks are already finished.
  EXPECT_TRUE(slots->chat_task().finished());
  EXPECT_TRUE(slots->pm_task().finished());
  EXPECT_TRUE(slots->clan_task().finished());
}

TEST_F(CommunityCommands, QueriesSendTheirPathQueryAndSignature) {
  struct Case {
    const char* command;
    const char* args;
    std::string target;
    bool signed_request;
  };
  // Query values are form-encoded: in "a b&c=d+Ж" the space becomes +, & becomes %26, = becomes
  // %3D, + becomes %2B and Ж its two UTF-8 bytes %D0%96. A negative server passes unchanged, and
  // an empty character is still sent as "character=".
  const std::vector<Case> cases = {
      {"l2_chat_chars", R"({"server":-1})", "/api/chars?server=-1", true},
      {"l2_players", R"({"server":2})", "/api/players?server=2", true},
      {"l2_pm_history", R"({"server":1,"peer":"a b&c=d+Ж"})",
       "/api/pm/history?server=1&peer=a+b%26c%3Dd%2B%D0%96", true},
      {"l2_clan_info", R"({"server":1,"character":""})",
       "/api/clan/info?server=1&character=", true},
      {"l2_clan_feed", R"({"server":2,"character":"Hero"})",
       "/api/clan/feed?server=2&character=Hero", true},
      {"l2_chat_feed", R"({"server":1,"since":42})", "/api/chat?server=1&since=42", false},
  };
  // The test key comes from a fixed seed, so this public key matches the one the signed-in user
  // signs with.
  const std::string pubkey = testing::test_device_key().pubkey_b64();
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.command, c.args), shell::Reply(R"({"ok":[1,2]})")) << c.command;
    // run() waits for the reply, so the request it caused is recorded by now and is the last one.
    auto r = site.server.requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.has_header("X-Sig"), c.signed_request) << c.command;
    EXPECT_FALSE(r.has_header("Content-Type"));
    if (c.signed_request) {
      // No value means the signature was accepted for this request.
      EXPECT_EQ(test::check_device_signature(r, pubkey), std::nullopt) << c.command;
      EXPECT_EQ(r.header("X-User"), "alice");
    }
  }
  // The feed needs no account; the signed queries do.
  site.user.reset();
  EXPECT_EQ(run("l2_chat_feed", R"({"server":1,"since":0})"), shell::Reply(R"({"ok":[1,2]})"));
  // Counted after the feed's own request, so an equal count at the end proves that neither refused
  // query reached the server.
  const auto sent = site.server.request_count();
  EXPECT_EQ(run("l2_players", R"({"server":1})"), shell::Reply(std::unexpected("не авторизован")));
  // Queries pass the failure's text on as it is, without the "crypto: " that subscriptions add.
  site.failure = "json: bad profile";
  EXPECT_EQ(run("l2_players", R"({"server":1})"),
            shell::Reply(std::unexpected("json: bad profile")));
  EXPECT_EQ(site.server.request_count(), sent);
}

TEST_F(CommunityCommands, QueryAnswersAndTheirErrors) {
  struct Case {
    test::FakeResponse answer;
    shell::Reply reply;
  };
  // A good answer is exactly one JSON value, with white space around it allowed: " null " is
  // accepted, while an empty body and "[] []" are decoding errors. The error names the query
  // without its l2_ prefix.
  const std::vector<Case> cases = {
      {test::FakeResponse::text(200, " null "), shell::Reply("null")},
      {test::FakeResponse::text(200, "[]"), shell::Reply("[]")},
      {test::FakeResponse::text(200, ""),
       shell::Reply(std::unexpected(std::string("decoding: pm_history: ")))},
      {test::FakeResponse::text(200, "[] []"),
       shell::Reply(std::unexpected(std::string("decoding: pm_history: ")))},
      {test::FakeResponse::text(401, "bad sig"),
       shell::Reply(std::unexpected(std::string("server status 401: bad sig")))},
  };
  for (const auto& c : cases) {
    next = c.answer;
    auto got = run("l2_pm_history", R"({"server":1,"peer":"x"})");
    // Decoding errors go on with the parser's own detail, so only their start is compared; other
    // replies must match in full.
    if (c.reply || c.reply.error().rfind("server status", 0) == 0)
      EXPECT_EQ(got, c.reply);
    else
      EXPECT_EQ(got.error().rfind(c.reply.error(), 0), 0u) << got.error();
  }
}

// Answers without an end: a query or a post gives up with the client's text once the bound is
// passed; where the body only adds to a refusal's text, it counts as unreadable.
TEST_F(CommunityCommands, AnswersAreReadOnlyUpToTheirBound) {
  test::FakeResponse endless;
  endless.shape = test::FakeResponse::Shape::endless;
  endless.body = std::string(64 * 1024, 'x');
  // Same body without an end, but as a refusal, to reach the code that reads a body for its error
  // text.
  test::FakeResponse endless_refusal = endless;
  endless_refusal.status = 500;
  // Built from the constant, so the test follows a change of the bound.
  const std::string too_large = "more than " + std::to_string(max_answer_bytes) + " bytes";
  struct Case {
    const char* command;
    const char* args;
    test::FakeResponse answer;
    std::string error;  // or its end, when it begins with "http: "
  };
  // l2_clan_send reports the oversized body itself even on status 500, whereas l2_presence_ping
  // and chat_send keep the status and leave the text after it empty.
  const std::vector<Case> cases = {
      {"l2_players", R"({"server":1})", endless, too_large},
      {"l2_clan_send", R"({"server":1,"character":"c","message":"m"})", endless_refusal, too_large},
      {"l2_presence_ping", "{}", endless_refusal, "server status 500: "},
      {"chat_send", R"({"text":"hi"})", endless_refusal, "server: 500 "},
  };
  for (const auto& c : cases) {
    next = c.answer;
    auto got = run(c.command, c.args);
    // Must stop here on success: reading error() from a reply that holds a value is undefined.
    ASSERT_FALSE(got) << c.command;
    // The URL stands in the middle of this text and depends on the fake server's address, so only
    // start and end are compared.
    if (c.error.starts_with("more than")) {
      EXPECT_TRUE(got.error().starts_with("http: response body too large for url ("))
          << got.error();
      EXPECT_TRUE(got.error().ends_with(c.error)) << got.error();
    } else {
      EXPECT_EQ(got.error(), c.error) << c.command;
    }
  }
}

TEST_F(CommunityCommands, PostsWriteTheirBodiesInKeyOrder) {
  struct Case {
    const char* command;
    const char* args;
    const char* path;
    std::string body;
  };
  // Arguments come in another order than the body's keys, which are sorted: message, character,
  // server turns into char, message, server. Some names change too, such as fromChar to from_char.
  // Letters outside ASCII are written raw, not escaped, and an empty message is sent as it is.
  const std::vector<Case> cases = {
      {"l2_chat_send", R"({"message":"/me \"hi\"\n§","character":"Hero","server":2})",
       "/api/chat/send", R"({"char":"Hero","message":"/me \"hi\"\n§","server":2})"},
      {"l2_pm_send", R"({"server":-1,"fromChar":"A","toChar":"A","message":""})", "/api/pm/send",
       R"({"from_char":"A","message":"","server":-1,"to_char":"A"})"},
      {"l2_clan_send", R"({"server":1,"character":"Тор","message":"m"})", "/api/clan/send",
       R"({"character":"Тор","message":"m","server":1})"},
  };
  const std::string pubkey = testing::test_device_key().pubkey_b64();
  for (const auto& c : cases) {
    // A success body is not parsed: text that is no JSON still gives "null".
    next = test::FakeResponse::text(200, "not json");
    EXPECT_EQ(run(c.command, c.args), shell::Reply("null")) << c.command;
    auto r = site.server.requests().back();
    EXPECT_EQ(test::path_of(r), c.path);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(test::check_device_signature(r, pubkey), std::nullopt) << c.command;
  }
  next = test::FakeResponse::text(429, "slow_down");
  EXPECT_EQ(run("l2_chat_send", R"({"server":1,"character":"a","message":"b"})"),
            shell::Reply(std::unexpected("server status 429: slow_down")));
  // `next` still holds the 429, so an argument error here shows that the fractional server was
  // refused without using the server's answer.
  EXPECT_EQ(run("l2_chat_send", R"({"server":1.5,"character":"a","message":"b"})")
                .error()
                .rfind("invalid args `server` for command `l2_chat_send`", 0),
            0u);
}

TEST_F(CommunityCommands, PresencePingIsAnEmptySignedPostReadStatusFirst) {
  next = test::FakeResponse::text(204, "");
  EXPECT_EQ(run("l2_presence_ping"), shell::Reply("null"));
  auto r = site.server.requests().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "");
  // With no body there is no content type to announce, unlike the posts that carry JSON.
  EXPECT_FALSE(r.has_header("Content-Type"));
  EXPECT_EQ(test::check_device_signature(r, testing::test_device_key().pubkey_b64()), std::nullopt);
  // A 2xx whose body never comes still answers at once.
  test::FakeResponse stalled;
  stalled.shape = test::FakeResponse::Shape::stall_after_head;
  stalled.body = "never";
  next = stalled;
  EXPECT_EQ(run("l2_presence_ping"), shell::Reply("null"));
  // For a refusal the body does matter, as it becomes the end of the error text.
  next = test::FakeResponse::text(500, "oops");
  EXPECT_EQ(run("l2_presence_ping"), shell::Reply(std::unexpected("server status 500: oops")));
}

TEST_F(CommunityCommands, ChatSendChecksThenPostsTheTrimmedText) {
  next = test::FakeResponse::text(201, "");
  EXPECT_EQ(run("chat_send", R"({"text":"  hello  "})"), shell::Reply("null"));
  auto r = site.server.requests().back();
  EXPECT_EQ(test::path_of(r), "/api/chat/send");
  EXPECT_EQ(r.body, R"({"message":"hello"})");
  // Collects the names in the order received, so the comparison below fixes the header order as
  // well as the set.
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Content-Type", "X-User", "X-TS",
                                             "X-Sig", "Content-Length"}));
  next = test::FakeResponse::text(429, "slow_down");
  // chat_send words a refusal as "server: 429 slow_down", where l2_chat_send says "server status
  // 429: slow_down".
  EXPECT_EQ(run("chat_send", R"({"text":"x"})"),
            shell::Reply(std::unexpected("server: 429 slow_down")));

  const auto sent = site.server.request_count();
  // The slash is looked for after trimming, so a leading space does not hide a command.
  EXPECT_EQ(run("chat_send", R"({"text":" /cmd"})"),
            shell::Reply(std::unexpected("validation: commands_disallowed")));
  site.user.reset();
  EXPECT_EQ(run("chat_send", R"({"text":"x"})"), shell::Reply(std::unexpected(no_profile_text)));
  // Neither the refused text nor the missing profile led to a request.
  EXPECT_EQ(site.server.request_count(), sent);
}

TEST(ChatText, ChecksInOrder) {
  // 256 letters of two bytes each, 512 bytes in all: this passes and one more character is too
  // long, so the limit counts characters, not bytes.
  const std::string cyrillic_256 = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += "ж";
    return s;
  }();
  struct Case {
    std::string text;
    std::string result;  // the trimmed text, or "validation: ..." for a failure
  };
  // Trimming comes first: "\ta b\n" gives "a b", but a tab inside is refused. Control characters
  // are checked before length, as the last case shows with 301 characters and one \x01. The
  // section sign counts as a control character here, while U+0080 and U+0085 inside the text pass.
  const std::vector<Case> cases = {
      {"  word  ", "word"},
      {"", "validation: empty"},
      {" \n\t \u3000", "validation: empty"},
      {" /me x", "validation: commands_disallowed"},
      {"a\u00a7b", "validation: control_chars"},
      {"a\tb", "validation: control_chars"},
      {"a\x7f", "validation: control_chars"},
      {"\ta b\n", "a b"},
      {"a\u0085b\u00a0c", "a\u0085b\u00a0c"},
      {"\u00a0x\u0085", "x"},
      {"a\u0080b", "a\u0080b"},
      {cyrillic_256, cyrillic_256},
      {cyrillic_256 + "x", "validation: too_long"},
      {std::string(150, 'a') + "\x01" + std::string(150, 'a'), "validation: control_chars"},
  };
  for (const auto& c : cases) {
    auto got = check_chat_text(c.text);
    // Success and failure are folded into one string, so each case needs a single expected value.
    EXPECT_EQ(got ? *got : chat_error_to_string(got.error()), c.result) << c.text;
  }
}

// The table the chat page's outgoing-text rule reads too (tests/pages/unit): both sides must
// agree on what white space is.
TEST(ChatText, TrimsTheWhiteSpaceTheChatPageCleansAway) {
  std::ifstream in(std::filesystem::path(OMRA_TEST_DATA_DIR) / "white_space.json");
  std::stringstream text;
  text << in.rdbuf();
  auto table = json::parse_value(text.str());
  // Stops before the find() results are dereferenced below; a data file that cannot be opened
  // leaves the text empty and ends here too.
  ASSERT_TRUE(table && table->find("white_space") && table->find("not_white_space"));
  auto character = [](const json::Value& hex) {
    std::string out;
    // Entries are code points in hex digits: a0 is read as 160 and becomes the two UTF-8 bytes C2
    // A0.
    text::append_utf8(out, static_cast<std::uint32_t>(std::stoul(hex.as_string(), nullptr, 16)));
    return out;
  };
  for (const auto& hex : table->find("white_space")->as_array()) {
    const std::string w = character(hex);
    // Put on both sides so that trimming at the start and at the end are each checked.
    auto got = check_chat_text(w + "x" + w);
    // A refused text becomes "?", which can't equal the expected "x", so it fails without touching
    // a missing value.
    EXPECT_EQ(got.value_or("?"), "x") << hex.as_string();
  }
  for (const auto& hex : table->find("not_white_space")->as_array()) {
    const std::string n = character(hex);
    // Must come back whole, so this list can hold only characters the other checks accept; U+0001,
    // though not white space, would be refused as a control character.
    auto got = check_chat_text(n + "x" + n);
    EXPECT_EQ(got.value_or("?"), n + "x" + n) << hex.as_string();
  }
}

TEST(ChatError, DisplayTexts) {
  EXPECT_EQ(chat_error_to_string(ChatError::http("x")), "http: x");
  EXPECT_EQ(chat_error_to_string(ChatError::io("x")), "io: x");
  EXPECT_EQ(chat_error_to_string(ChatError::crypto("json: y")), "crypto: json: y");
  // An empty body leaves the space after the status; the test of endless answers expects the same
  // text for chat_send.
  EXPECT_EQ(chat_error_to_string(ChatError::server(500, "")), "server: 500 ");
  EXPECT_EQ(chat_error_to_string(ChatError::no_profile()), no_profile_text);
  EXPECT_EQ(chat_error_to_string(ChatError::validation("empty")), "validation: empty");
}

TEST(ChatOpenWindow, CreatesOnceThenFocuses) {
  using Answer = std::expected<std::string, std::string>;
  Config config = build_config();
  config.site_host = "l2.example.org";
  // Starts with the main window alone, so the first call finds no chat window and has to create
  // one.
  test::RecordingAppHandle app{{"main"}};
  EXPECT_EQ(chat_open_window(app, config), Answer("null"));
  // Asserted, not expected, because the next check indexes the first element.
  ASSERT_EQ(app.created_windows().size(), 1u);
  EXPECT_EQ(app.created_windows()[0].title, "Чат — l2.example.org");
  EXPECT_EQ(chat_open_window(app, config), Answer("null"));
  // The second call focuses the existing window instead of creating another with the same label.
  EXPECT_EQ(app.window_requests(), (std::vector<std::string>{"create chat", "focus chat"}));
  // The chat window exists by now, so it is the focus request that fails, and its text is returned
  // unchanged.
  app.fail_window_requests("window error");
  EXPECT_EQ(chat_open_window(app, config), Answer(std::unexpected("window error")));
}

}  // namespace
}  // namespace omra::community
