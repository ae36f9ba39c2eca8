/*
 * Checks the task that keeps a chat stream open: which request it sends, which events and statuses
 * it hands to the app, how long it waits before it reconnects, and how an abort ends it. Most
 * tests queue answers on a local fake server and call run_attempts, which runs the real run_stream
 * with a made-up clock, a fixed random number and a sleep that records instead of waiting. What
 * the stream delivers is then read back from the recording app handle. The abort and keep-alive
 * tests run the task on a real runtime with the standard timing instead, because they need a
 * connection that is still open.
 */
#include "community/chat_stream.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "community_fixture.hpp"
#include "support/fake_site.hpp"

namespace omra::community {
namespace {

using namespace std::chrono_literals;
using testing::Site;
using Shape = test::FakeResponse::Shape;

// Two policies get the same attempts and differ only in the random number, so each step checks
// both ends of the range. The range runs from three quarters to five quarters of the current
// delay: 1000 ms gives 750 to 1250, and the delay then doubles to 2000. At the ceiling of 30000 it
// stays at 22500 to 37500. The steps with 29 s and 30 s pin the limit for a reset: a clean end
// after 30 s already counts as long.
TEST(ReconnectPolicy, WaitsGrowAndResetOnlyAfterALongCleanEnd) {
  struct Step {
    bool succeeded;
    std::chrono::seconds lasted;
    std::int64_t low, high;  // the wait's range, ms
    std::uint64_t delay_after;
  };
  // Without resets the waits double up to the ceiling; a long clean end starts again from the
  // first range, a long failure does not.
  const std::vector<Step> steps = {
      {false, 0s, 750, 1250, 2000},      {false, 0s, 1500, 2500, 4000},
      {true, 5s, 3000, 5000, 8000},      {false, 0s, 6000, 10000, 16000},
      {false, 45s, 12000, 20000, 30000}, {false, 0s, 22500, 37500, 30000},
      {true, 29s, 22500, 37500, 30000},  {true, 45s, 750, 1250, 2000},
      {true, 30s, 750, 1250, 2000},      {false, 0s, 1500, 2500, 4000},
  };
  ReconnectPolicy low, high;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    EXPECT_EQ(low.after_attempt(s.succeeded, s.lasted, 0).count(), s.low) << "step " << i;
    // R = half the delay is the largest remainder: the top of the range.
    const auto half = static_cast<std::uint64_t>(s.high - s.low);
    EXPECT_EQ(high.after_attempt(s.succeeded, s.lasted, half).count(), s.high) << "step " << i;
    EXPECT_EQ(low.delay_ms(), s.delay_after) << "step " << i;
  }
  // A random number past the range wraps around into it.
  ReconnectPolicy wraps;
  // The first range is 750 to 1250, which is 501 values, so 501 leaves remainder 0 and gives the
  // lowest wait.
  EXPECT_EQ(wraps.after_attempt(false, 0s, 501).count(), 750);
}

// Runs a task until it has ended `attempts` attempts, with the waits recorded and skipped and
// each attempt seen by the task's clock as lasting `lasted`.
struct TaskRun {
  // One entry for each ended attempt, in order, as the policy asked for it and before any time
  // passes.
  std::vector<std::chrono::milliseconds> waits;
};

// Only the clock, the random source and the sleep of `timing` are replaced; its other bounds, such
// as the time for a refused body, stay as the caller set them and run in real time.
TaskRun run_attempts(const CommunityEnv& env, shell::EventSink& sink, const StreamSpec& spec,
                     std::size_t attempts, std::chrono::seconds lasted = 0s,
                     StreamTiming timing = standard_stream_timing()) {
  TaskRun run;
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  auto calls = std::make_shared<int>(0);
  // The counter and the time sit behind shared pointers, so copies of this function still advance
  // one clock. With `lasted` 45 s the reads give 0, 45, 45, 90: the time moves only on the second
  // read of an attempt. A further read per attempt in run_stream would upset this pairing.
  timing.now = [clock, calls, lasted] {
    // Each attempt reads the clock twice: at its start and at its end.
    if ((*calls)++ % 2 == 1) *clock += lasted;
    return *clock;
  };
  // Zero picks the bottom of each range, so the expected waits are exact: 750, 1500, 3000 and so
  // on.
  timing.random = [] { return std::uint64_t{0}; };
  // Returning true tells run_stream to stop, as an interrupted sleep would. It happens at the wait
  // after the last wanted attempt, so `attempts` must be at least 1 and each attempt has to reach
  // its wait.
  timing.sleep = [&run, attempts](std::chrono::milliseconds ms, const runtime::AbortFlag&) {
    run.waits.push_back(ms);
    return run.waits.size() >= attempts;
  };
  // Nobody raises this flag; the run ends through the result of the sleep alone.
  runtime::AbortFlag flag;
  run_stream(env, sink, spec, timing, flag);
  return run;
}

// Each string goes into the body as it stands, so the caller writes the line ends and the blank
// line that closes an event, and may spread one event over several strings.
test::FakeResponse events(std::vector<std::string> list, bool hold_open = false) {
  test::FakeResponse r;
  r.shape = Shape::events;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.events = std::move(list);
  r.hold_open = hold_open;
  return r;
}

// The framework builds a new fixture for each test, so the server and the recorded events start
// empty. Inside one test they pile up, which is why loops call app.clear() or look only at the
// newest request.
class ChatStream : public ::testing::Test {
 protected:
  StreamSpec spec(StreamKind kind, std::int64_t server = 0, std::string character = {}) {
    StreamSpec s{kind, server, std::move(character), std::nullopt};
    // Server chat is the one kind read without a user, and its request must then carry no
    // signature headers.
    if (kind != StreamKind::server_chat) s.user = testing::test_user();
    return s;
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("chat-status")) out.push_back(e.payload);
    return out;
  }
  // Also checks in passing that each event was addressed to the chat window.
  std::vector<std::string> payloads(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : app.events_named(name)) {
      EXPECT_EQ(e.target, "chat");
      out.push_back(e.payload);
    }
    return out;
  }

  Site site;
  test::RecordingAppHandle app;
};

TEST_F(ChatStream, SendsExactlyTheRequestOfEachVariant) {
  struct Case {
    StreamKind kind;
    std::int64_t server;
    std::string character;
    std::string target;
    bool signed_request;
  };
  // The clan name covers the escaping of a query value: a space becomes `+`, so a real plus must
  // become %2B, and `&` and `=` must not split the query. Cyrillic letters are escaped byte by
  // byte from their UTF-8 form.
  const std::vector<Case> cases = {
      {StreamKind::general_chat, 0, "", "/api/chat/stream", true},
      {StreamKind::server_chat, -2, "", "/api/chat/stream?server=-2", false},
      {StreamKind::private_messages, 1, "", "/api/pm/stream?server=1", true},
      {StreamKind::clan, 2, "Тор & co=+",
       "/api/clan/stream?server=2&character=%D0%A2%D0%BE%D1%80+%26+co%3D%2B", true},
  };
  const std::string pubkey = testing::test_device_key().pubkey_b64();
  for (const auto& c : cases) {
    site.server.enqueue(events({}));
    run_attempts(site.env(), app, spec(c.kind, c.server, c.character), 1);
    auto requests = site.server.requests();
    ASSERT_FALSE(requests.empty());
    const auto& r = requests.back();
    EXPECT_EQ(r.target, c.target);
    // The names are compared as a whole list, so an extra header or another order fails too.
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) names.push_back(name);
    std::vector<std::string> want = {"Host", "User-Agent"};
    if (c.signed_request) want.insert(want.end(), {"X-User", "X-TS", "X-Sig"});
    EXPECT_EQ(names, want) << c.target;
    EXPECT_EQ(r.header("User-Agent"), net::launcher_user_agent());
    if (c.signed_request) {
      EXPECT_EQ(r.header("X-User"), "alice");
      EXPECT_EQ(r.header("X-TS"), std::to_string(testing::fixed_time));
      EXPECT_EQ(test::check_device_signature(r, pubkey), std::nullopt) << c.target;
    }
  }
}

TEST_F(ChatStream, DeliversEventsAndStatusesToTheChatWindow) {
  // Five pieces make two events. The ping is a comment line and the text that is not JSON is
  // dropped without ending the stream. The last two pieces are one event whose data lines are
  // joined, and its keys come out sorted because the JSON is parsed and written again.
  site.server.enqueue(events({"data: {\"id\":1,\"msg\":\"a\"}\n\n", ": ping\n",
                              "data: not json\n\n", "data: {\"b\":1,\n", "data: \"a\":2}\n\n"}));
  site.server.enqueue(test::FakeResponse::text(401, "no such user"));
  run_attempts(site.env(), app, spec(StreamKind::server_chat, 2), 2);
  EXPECT_EQ(payloads("chat-event"),
            (std::vector<std::string>{R"({"id":1,"msg":"a"})", R"({"a":2,"b":1})"}));
  // The clean end of the first attempt adds no status of its own; the second entry comes from the
  // refusal.
  EXPECT_EQ(statuses(), (std::vector<std::string>{
                            R"({"connected":true,"server":2})",
                            R"({"connected":false,"error":"server: 401 no such user"})"}));
}

TEST_F(ChatStream, PrivateAndClanStreamsSendNoStatus) {
  for (auto kind : {StreamKind::private_messages, StreamKind::clan}) {
    app.clear();
    site.server.enqueue(events({"data: {\"id\":3}\n\n"}));
    site.server.enqueue(test::FakeResponse::text(500, "down"));
    run_attempts(site.env(), app, spec(kind, 1, "Hero"), 2);
    EXPECT_EQ(payloads(std::string(stream_traits(kind).message_event)),
              std::vector<std::string>{R"({"id":3})"});
    EXPECT_TRUE(statuses().empty());
  }
}

TEST_F(ChatStream, FailuresOfAnAttemptReconnectWithTheirTexts) {
  test::FakeResponse cut;
  cut.shape = Shape::cut_body;
  cut.body = "data: {\"id\":1}\n\ndata: {\"id\":2}\n\n";
  // The first event takes 16 bytes with its blank line, so the cut falls four bytes into the
  // second one.
  cut.cut_after = 20;
  test::FakeResponse endless_line;
  endless_line.shape = Shape::endless;
  // There is no line end in it, so the reader sees one line that keeps growing; sixteen such
  // blocks make exactly the 1048576 bytes allowed.
  endless_line.body = std::string(64 * 1024, 'x');
  test::FakeResponse endless_refusal = endless_line;
  endless_refusal.status = 503;
  test::FakeResponse stalled_refusal;
  stalled_refusal.shape = Shape::stall_after_head;
  stalled_refusal.status = 502;
  stalled_refusal.body = "never sent";
  struct Case {
    const char* name;
    test::FakeResponse answer;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"refused without a body", test::FakeResponse::text(403, ""), "server: 403 "},
      {"refused with an endless body", endless_refusal, "server: 503 "},
      {"refused, body never sent", stalled_refusal, "server: 502 "},
      {"reset in the middle of the body", cut, "io: error reading response body"},
      {"an endless line", endless_line, "io: stream line longer than 1048576 bytes"},
      {"invalid UTF-8", events({"data: 1\n\n", ": \xff\xfe\n"}),
       "io: stream did not contain valid UTF-8"},
  };
  StreamTiming timing = standard_stream_timing();
  // Shortened because the stalled refusal sends no body at all and the attempt would otherwise sit
  // out the standard bound.
  timing.refused_body_time = 300ms;
  for (const auto& c : cases) {
    app.clear();
    site.server.enqueue(c.answer);
    run_attempts(site.env(), app, spec(StreamKind::general_chat), 1, 0s, timing);
    auto got = statuses();
    ASSERT_FALSE(got.empty()) << c.name;
    // An answer with status 200 first reports a connection, so the failure is the last status, not
    // the first.
    const std::string last = got.back();
    const std::string head = R"({"connected":false,"error":")";
    ASSERT_EQ(last.rfind(head, 0), 0u) << c.name << ": " << last;
    // Cuts off the head and the two closing characters `"}`, leaving the bare error text.
    const std::string error = last.substr(head.size(), last.size() - head.size() - 2);
    // A prefix that ends in a space is the whole expected text, since nothing may follow the
    // status code. The others may go on with details from the network library.
    if (c.error_prefix.back() == ' ')
      EXPECT_EQ(error, c.error_prefix) << c.name;  // a refusal whose text was not read
    else
      EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.name << ": " << error;
  }
}

TEST_F(ChatStream, NoServerIsAnHttpFailure) {
  // The address is taken while the server still runs and put back after it has stopped, so the
  // attempt goes to a port where nothing listens any more.
  const std::string base = site.env().config.api_base_url;
  site.server.stop();
  CommunityEnv env = site.env();
  env.config.api_base_url = base;
  run_attempts(env, app, spec(StreamKind::general_chat), 1);
  auto got = statuses();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(R"("error":"http: could not connect)"), std::string::npos) << got[0];
}

TEST_F(ChatStream, ResetsTheDelayOnlyAfterALongCleanStream) {
  // Every connection is answered 200 and closed at once.
  site.server.set_handler([](const test::RecordedRequest&) { return events({}); });
  auto quick = run_attempts(site.env(), app, spec(StreamKind::server_chat, 1), 4, 0s);
  // Each attempt connected, yet the waits double: success without a long life does not reset the
  // delay.
  EXPECT_EQ(quick.waits, (std::vector<std::chrono::milliseconds>{750ms, 1500ms, 3000ms, 6000ms}));
  EXPECT_TRUE(payloads("chat-event").empty());
  for (const auto& s : statuses()) EXPECT_EQ(s, R"({"connected":true,"server":1})");

  auto long_lived = run_attempts(site.env(), app, spec(StreamKind::server_chat, 1), 3, 45s);
  // Each run starts with a fresh delay, and here 45 s of clean streaming resets it before every
  // wait, so it never leaves the first range.
  EXPECT_EQ(long_lived.waits, (std::vector<std::chrono::milliseconds>{750ms, 750ms, 750ms}));

  // A long stream that ends in a read error keeps doubling.
  site.server.set_handler([](const test::RecordedRequest&) { return events({": \xff\n"}); });
  // The bad byte sits in a comment line, which carries no event but still has to be valid UTF-8.
  // The attempt therefore counts as failed, and its 45 s do not help.
  auto failing = run_attempts(site.env(), app, spec(StreamKind::server_chat, 1), 3, 45s);
  EXPECT_EQ(failing.waits, (std::vector<std::chrono::milliseconds>{750ms, 1500ms, 3000ms}));
}

TEST_F(ChatStream, SlowPiecesGiveTheSameEvents) {
  test::FakeResponse slow;
  slow.shape = Shape::slow;
  slow.body = "data: {\"msg\":\"Привет\"}\r\n\r\ndata: [1,\r\ndata: 2]\r\n\r\n";
  // One byte at a time splits the Cyrillic letters and the CR LF pairs between reads, so decoding
  // and line splitting must both carry state over.
  slow.piece_size = 1;
  slow.framing = test::FakeResponse::Framing::chunked;
  site.server.enqueue(slow);
  run_attempts(site.env(), app, spec(StreamKind::private_messages, 1), 1);
  EXPECT_EQ(payloads("pm-event"), (std::vector<std::string>{R"({"msg":"Привет"})", "[1,2]"}));
}

TEST_F(ChatStream, AbortEndsAQuietStreamAtOnceAndClosesTheConnection) {
  site.server.enqueue(events({}, /*hold_open=*/true));
  runtime::Runtime rt;
  CommunityEnv env = site.env();
  StreamSpec s = spec(StreamKind::general_chat);
  auto task = rt.spawn_long("quiet", [&](const runtime::AbortFlag& flag) {
    run_stream(env, app, s, standard_stream_timing(), flag);
  });
  // The connected status shows that the stream is open. Aborting earlier could catch the task
  // while it still connects, which is another path.
  ASSERT_TRUE(app.wait_for_events(1, 5s));
  const auto start = std::chrono::steady_clock::now();
  task.abort();
  ASSERT_TRUE(task.wait_for(2s));
  // Generous: the figure itself is measured by the benchmark.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_TRUE(site.server.wait_for_closed(1, 2s));
  // An abort is no failure, so no disconnected status follows.
  EXPECT_EQ(statuses(), std::vector<std::string>{R"({"connected":true})"});
}

#ifdef __linux__
// The kernel's timer column of the connection to `port` in /proc/net/tcp ("02": keep-alive
// armed), or empty while there is none.
std::string timer_of_connection_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char remote_port[8];
  // The table writes ports as four upper-case hex digits, so 8080 is looked for as `:1F90`.
  std::snprintf(remote_port, sizeof remote_port, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    fields >> slot >> local >> remote >> state >> queues >> timer;
    // Matching the remote column picks the client's end; the server's end of the same connection
    // has this port in its local column. State 01 is an established connection, and the part of
    // the timer before the colon is its kind.
    if (remote.ends_with(remote_port) && state == "01") return timer.substr(0, timer.find(':'));
  }
  return {};
}

// A stream that stays quiet is watched by keep-alive probes, so a peer that is gone without
// closing ends the attempt with a read error and the task reconnects.
TEST_F(ChatStream, TheSharedStreamClientProbesAQuietConnection) {
  site.server.enqueue(events({}, /*hold_open=*/true));
  runtime::Runtime rt;
  CommunityEnv env = site.env();
  // Puts in the shared client, whose socket settings are what this test looks at.
  env.stream_http = &net::stream_client();
  StreamSpec s = spec(StreamKind::server_chat, 1);
  auto task = rt.spawn_long("quiet", [&](const runtime::AbortFlag& flag) {
    run_stream(env, app, s, standard_stream_timing(), flag);
  });
  // Without this wait the table could be read before the connection is established, and the result
  // would be empty.
  ASSERT_TRUE(app.wait_for_events(1, 5s));
  EXPECT_EQ(timer_of_connection_to(site.server.port()), "02");
  task.abort();
  ASSERT_TRUE(task.wait_for(2s));
}
#endif

// Answers without an end: every attempt gives up at its bound with the bound's text and the
// task goes on to the next. (What that costs in memory is measured by bench_chat_stream.)
TEST_F(ChatStream, EndlessAnswersEndEachAttemptAtItsBound) {
  test::FakeResponse endless;
  endless.shape = Shape::endless;
  endless.body = std::string(256 * 1024, 'y');
  test::FakeResponse refusal = endless;
  refusal.status = 500;
  struct Case {
    test::FakeResponse answer;
    std::string status;
  };
  const std::vector<Case> cases = {
      {endless, R"({"connected":false,"error":"io: stream line longer than 1048576 bytes"})"},
      {refusal, R"({"connected":false,"error":"server: 500 "})"},
  };
  for (const auto& c : cases) {
    app.clear();
    // A handler answers every request alike, so the case does not depend on how many answers were
    // queued.
    site.server.set_handler([answer = c.answer](const test::RecordedRequest&) { return answer; });
    const auto before = site.server.request_count();
    run_attempts(site.env(), app, spec(StreamKind::server_chat, 1), 5);
    EXPECT_EQ(site.server.request_count() - before, 5u);
    auto got = statuses();
    // The endless answer with status 200 reports a connection on each attempt and the refusal does
    // not; removing those leaves one failure per attempt in both cases.
    std::erase(got, R"({"connected":true,"server":1})");
    EXPECT_EQ(got, std::vector<std::string>(5, c.status));
  }
}

}  // namespace
}  // namespace omra::community
