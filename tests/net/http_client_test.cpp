/*
 * Drives the HTTP client over real loopback sockets against a scripted server and checks what goes
 * out, what comes back and how a transfer ends. A test first queues an answer or installs a
 * handler, then calls fetch for a whole body or stream for callbacks, and finally looks at the
 * result and at what the server recorded. Queued answers are used up in order, so each must be in
 * place before its request. Failures come back as a kind plus a text, and many tests pin both.
 * Several tests also bound the elapsed time to show which rule ended the transfer.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "net/shared_clients.hpp"
#include "support/fake_http_server.hpp"
#include "support/tls_test_server.hpp"

namespace omra::net {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Sets the whole-request limit and leaves the other options at their defaults, so a test that uses
// it differs from a default client in one point.
ClientOptions with_limit(std::chrono::milliseconds total) {
  ClientOptions options;
  options.total_timeout = total;
  return options;
}

// Each test gets its own server and client, so request and connection counts start at zero.
class HttpClientTest : public ::testing::Test {
 protected:
  std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }

  // Declared before the client, so it is destroyed after it and outlives the client's open
  // connections.
  FakeHttpServer server;
  Client client{with_limit(5s)};
};

// Compares the raw bytes of each request with a full expected text, so an extra default header, a
// changed order or a changed letter case fails the test.
TEST_F(HttpClientTest, SendsExactlyTheRequestHeadersInOrderAndCase) {
  struct Case {
    std::string name;
    std::optional<std::string> user_agent;
    Request request;
    std::string expected_after_host;  // everything after the Host line
  };
  // For large bodies libcurl may add an Expect header and wait for an interim answer. The expected
  // text of the last case has no such header, so 3 MiB of body shows that it is held back.
  const std::string big(3 * 1024 * 1024, 'b');  // large enough for libcurl's Expect rule
  const Case cases[] = {
      {"plain GET", std::nullopt, {Method::get, server.url("/a?x=1"), {}, std::nullopt}, "\r\n"},
      {"GET with user agent and headers",
       "QuillmoorLauncher/0.1.24",
       {Method::get,
        server.url("/api/chat/stream"),
        {{"X-User", "Дед"}, {"x-ts", "17"}, {"X-Sig", "c2ln=="}},
        std::nullopt},
       "User-Agent: QuillmoorLauncher/0.1.24\r\nX-User: Дед\r\nx-ts: 17\r\nX-Sig: c2ln==\r\n\r\n"},
      {"JSON POST",
       std::nullopt,
       {Method::post,
        server.url("/api/auth/relink"),
        {{"Content-Type", "application/json"}, {"X-Launcher-TS", "1"}, {"X-Launcher-Sig", "ab"}},
        std::string(R"({"a":1})")},
       "Content-Type: application/json\r\nX-Launcher-TS: 1\r\nX-Launcher-Sig: ab\r\n"
       "Content-Length: 7\r\n\r\n{\"a\":1}"},
      {"POST without body",
       std::nullopt,
       {Method::post, server.url("/api/presence/ping"), {{"X-User", "u"}}, std::nullopt},
       "X-User: u\r\nContent-Length: 0\r\n\r\n"},
      {"empty header value",
       std::nullopt,
       {Method::get, server.url("/e"), {{"X-Empty", ""}, {"X-After", "1"}}, std::nullopt},
       "X-Empty:\r\nX-After: 1\r\n\r\n"},
      {"GET with body",
       std::nullopt,
       {Method::get, server.url("/g"), {{"X-A", "1"}}, std::string("xyz")},
       "X-A: 1\r\nContent-Length: 3\r\n\r\nxyz"},
      {"large POST",
       std::nullopt,
       {Method::post, server.url("/skin"), {{"Content-Type", "image/png"}}, big},
       "Content-Type: image/png\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" +
           big},
  };
  // The server keeps its earlier requests, so the expected count grows by one per case and a
  // repeated send would be noticed.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    // The limit only guards against a hang: the bytes are the subject here, and the large
    // body crosses Wine's loopback far more slowly than Linux's when other programs run.
    ClientOptions options = with_limit(20s);
    options.user_agent = c.user_agent;
    // A new client per case is needed because the user agent is an option of the client, not of
    // the request.
    Client one(options);
    server.enqueue(FakeResponse::text(200, "ok"));
    auto response = one.fetch(c.request);
    ASSERT_TRUE(response) << c.name << ": " << response.error().text;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), ++sent) << c.name;
    const auto& raw = requests.back().raw;
    std::string target = c.request.url.substr(server.url("").size());
    std::string method = c.request.method == Method::get ? "GET" : "POST";
    std::string expected =
        method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + c.expected_after_host;
    // The sizes are compared first for a short message. The contents are compared inside
    // EXPECT_TRUE, with a 400-byte extract, so a failure of the large case does not print
    // megabytes.
    EXPECT_EQ(raw.size(), expected.size()) << c.name;
    EXPECT_TRUE(raw == expected) << c.name << "\n" << raw.substr(0, 400);
  }
}

// A line break inside a header value would start a new header line, so the client has to refuse
// the request as a whole. Both fetch and stream are held to the same texts.
TEST_F(HttpClientTest, RefusesControlCharactersBeforeSendingAnything) {
  struct Case {
    Header header;
    std::string text;
  };
  // The text names the header when its value is bad, but leaves the name out when the name itself
  // is bad. The null case passes its length, 8, because the literal would otherwise stop after
  // "nul".
  const Case cases[] = {
      {{"X-User", "evil\r\nX-Admin: 1"}, "invalid value for header `X-User`"},
      {{"X-User", "line\nfeed"}, "invalid value for header `X-User`"},
      {{"X-User", "cr\r"}, "invalid value for header `X-User`"},
      {{"X-User", std::string("nul\0byte", 8)}, "invalid value for header `X-User`"},
      {{"X-User", "tab\there"}, "invalid value for header `X-User`"},
      {{"X-User", "esc\x1b"}, "invalid value for header `X-User`"},
      {{"X-Sig", "del\x7f"}, "invalid value for header `X-Sig`"},
      {{"X User", "v"}, "invalid header name"},
      {{"X-User:", "v"}, "invalid header name"},
      {{"", "v"}, "invalid header name"},
  };
  for (const auto& c : cases) {
    // A valid header stands before the bad one, so the check has to look past the first entry.
    Request request{Method::post, server.url("/p"), {{"X-TS", "1"}, c.header}, "{}"};
    auto response = client.fetch(request);
    ASSERT_FALSE(response) << c.text;
    EXPECT_EQ(response.error().kind, ErrorKind::invalid_header);
    EXPECT_EQ(response.error().text, c.text);
    // The empty handler is enough here, as the request is refused before a callback could run.
    auto streamed = client.stream(request, {});
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().text, c.text);
  }
  // No connection was even opened, which shows that the check comes before the network is touched.
  EXPECT_EQ(server.connections_accepted(), 0);
}

// Covers schemes that libcurl may support by itself but this client must turn down, and URLs that
// cannot be parsed. Most of the foreign schemes point at the live server, so a request that
// slipped through would show up as a connection.
TEST_F(HttpClientTest, SpeaksOnlyHttpAndHttps) {
  const std::string no_scheme = host() + "/x";
  struct Case {
    std::string url;
    std::string text;
  };
  // Two texts are told apart: a readable URL with a foreign scheme is "unsupported", while a
  // missing scheme, an empty host or a raw space is "invalid". In the last case the carriage
  // return and line feed are each shown as a question mark, which keeps the message on one line.
  const Case cases[] = {
      {"file:///etc/passwd", "unsupported url scheme for url (file:///etc/passwd)"},
      {"ftp://" + host() + "/", "unsupported url scheme for url (ftp://" + host() + "/)"},
      {"gopher://" + host() + "/", "unsupported url scheme for url (gopher://" + host() + "/)"},
      {"foo://bar/", "unsupported url scheme for url (foo://bar/)"},
      {no_scheme, "invalid url (" + no_scheme + ")"},
      {"http://", "invalid url (http://)"},
      {"http://127.0.0.1/a b", "invalid url (http://127.0.0.1/a b)"},
      {"http://127.0.0.1/a\r\nb", "invalid url (http://127.0.0.1/a??b)"},
  };
  for (const auto& c : cases) {
    auto response = client.fetch({Method::get, c.url, {}, std::nullopt});
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error().kind, ErrorKind::invalid_url) << c.url;
    EXPECT_EQ(response.error().text, c.text);
  }
  EXPECT_EQ(server.connections_accepted(), 0);

  // The scheme is matched without regard to case, and the same client still works after the
  // refusals above.
  server.enqueue(FakeResponse::text(200, "fine"));
  auto upper = client.fetch({Method::get, "HTTP://" + host() + "/up", {}, std::nullopt});
  ASSERT_TRUE(upper) << upper.error().text;
  EXPECT_EQ(upper->body, "fine");
}

// Reads three answers whose bodies end in three different ways: by a stated length, by chunked
// framing and by the closing of the connection. The body must come out whole in each case.
TEST_F(HttpClientTest, ReadsStatusReasonHeadersAndBody) {
  FakeResponse teapot = FakeResponse::text(404, "oops");
  teapot.reason = "Nope Not Here";
  teapot.headers = {{"X-First", "1"}, {"x-second", " two "}, {"Set-Cookie", "a=b"}};
  server.enqueue(teapot);
  FakeResponse chunked = FakeResponse::text(200, "chunked body");
  chunked.framing = FakeResponse::Framing::chunked;
  server.enqueue(chunked);
  FakeResponse closing = FakeResponse::text(200, "until close");
  closing.framing = FakeResponse::Framing::close;
  server.enqueue(closing);

  // A 404 is still a successful fetch. The result holds an error only when no complete answer was
  // received, so callers must look at the status themselves.
  auto first = client.fetch({Method::get, server.url("/a"), {}, std::nullopt});
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->head.status, 404);
  EXPECT_EQ(first->head.reason, "Nope Not Here");
  EXPECT_EQ(first->body, "oops");
  EXPECT_FALSE(first->head.is_success());
  EXPECT_EQ(first->head.url, server.url("/a"));
  // Headers keep their order and letter case, and the spaces around " two " are trimmed.
  // Content-Length comes last because the server adds it after the configured headers.
  const Headers expected = {
      {"X-First", "1"}, {"x-second", "two"}, {"Set-Cookie", "a=b"}, {"Content-Length", "4"}};
  EXPECT_EQ(first->head.headers, expected);
  EXPECT_EQ(first->head.header("X-SECOND"), "two");
  EXPECT_EQ(first->head.content_length(), 4u);

  auto second = client.fetch({Method::get, server.url("/b"), {}, std::nullopt});
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->body, "chunked body");
  // A chunked answer states no length, and that is reported as no value rather than as zero.
  EXPECT_EQ(second->head.content_length(), std::nullopt);

  auto third = client.fetch({Method::get, server.url("/c"), {}, std::nullopt});
  ASSERT_TRUE(third) << third.error().text;
  EXPECT_EQ(third->body, "until close");
}

// Three requests in a row on one client must share one connection. The server counts accepted
// connections, so a reconnect would raise the count above 1.
TEST_F(HttpClientTest, ReusesTheConnectionBetweenRequests) {
  for (int i = 0; i < 3; ++i) {
    server.enqueue(FakeResponse::text(200, "r" + std::to_string(i)));
    auto response = client.fetch({Method::get, server.url("/k"), {}, std::nullopt});
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->body, "r" + std::to_string(i));
  }
  EXPECT_EQ(server.connections_accepted(), 1);
}

// Eight threads share one client for ten requests each. The server echoes the path as the body, so
// an answer handed to the wrong thread would not match and the total would fall short of 8 * 10 =
// 80.
TEST_F(HttpClientTest, ServesManyThreadsAtOnce) {
  server.set_handler(
      [](const test::RecordedRequest& r) { return FakeResponse::text(200, r.target); });
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes its own copy while the
    // threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto response = client.fetch({Method::get, server.url(path), {}, std::nullopt});
        if (response && response->body == path) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 80);
}

// The total limit has to end both a server that has not answered yet and one that is still
// sending.
TEST_F(HttpClientTest, WholeRequestLimitCoversWaitingAndBody) {
  Client quick(with_limit(300ms));
  FakeResponse late = FakeResponse::text(200, "late");
  late.delay = 3s;
  server.enqueue(late);
  auto start = Clock::now();
  auto response = quick.fetch({Method::get, server.url("/late"), {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::timed_out);
  EXPECT_EQ(response.error().text, "operation timed out for url (" + server.url("/late") + ")");
  // Two seconds is well above the 300 ms limit but below the server's 3 s delay, so passing means
  // that the client gave up by itself.
  EXPECT_LT(since(start), 2s);

  // Data keeps flowing, but the limit is for the whole request.
  FakeResponse slow = FakeResponse::text(200, std::string(40, 's'));
  // At one byte per 50 ms, 40 bytes take about 2 s. The bound of 1500 ms below is shorter than
  // that, so the transfer cannot have been left to run to its end.
  slow.shape = FakeResponse::Shape::slow;
  slow.piece_interval = 50ms;
  server.enqueue(slow);
  start = Clock::now();
  auto trickle = quick.fetch({Method::get, server.url("/slow"), {}, std::nullopt});
  ASSERT_FALSE(trickle);
  EXPECT_EQ(trickle.error().kind, ErrorKind::timed_out);
  EXPECT_LT(since(start), 1500ms);
}

// The window measures lack of progress, not total time: a slow body may outlast it as long as
// bytes keep coming, while a body that stops after the head is ended.
TEST_F(HttpClientTest, NoProgressLimitEndsOnlyAStalledBody) {
  ClientOptions options;
  options.min_rate_window = 1s;
  Client patient(options);

  FakeResponse slow = FakeResponse::text(200, "0123456789");
  slow.shape = FakeResponse::Shape::slow;
  slow.piece_interval = 180ms;  // about 1.6 s in all: longer than the limit, never idle that long
  server.enqueue(slow);
  auto response = patient.fetch({Method::get, server.url("/slow"), {}, std::nullopt});
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->body, "0123456789");

  // The head arrives at once and then nothing follows, so this transfer has to be ended by the
  // one-second window.
  FakeResponse stalled = FakeResponse::text(200, "never sent");
  stalled.shape = FakeResponse::Shape::stall_after_head;
  server.enqueue(stalled);
  auto start = Clock::now();
  auto stuck = patient.fetch({Method::get, server.url("/stuck"), {}, std::nullopt});
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().kind, ErrorKind::timed_out);
  EXPECT_LT(since(start), 4s);
}

// The download client's minimum rate, with its window shortened: a host that trickles or
// stalls is ended with the rate in the text, a slow line that keeps moving above the rate
// completes.
TEST_F(HttpClientTest, AMinimumRateEndsATrickleButNotASlowSteadyLine) {
  // Starts from the real download options, so the rate of 1024 bytes per second in the expected
  // text is theirs. Just the window is changed, to keep the test short.
  ClientOptions options = download_client_options();
  options.min_rate_window = 2s;
  // Hides the fixture's client, whose five-second total limit could end a transfer before the rate
  // rule does.
  Client client(options);
  const std::string too_slow = "less than 1024 bytes per second for 2 s";

  struct Case {
    std::string label;
    FakeResponse answer;
    bool completes;
  };
  // At two bytes per second these 100 bytes would need about 50 s, far beyond the 10 s bound
  // checked below.
  FakeResponse trickle = FakeResponse::text(200, std::string(100, 't'));
  trickle.shape = FakeResponse::Shape::slow;
  trickle.piece_interval = 500ms;  // one byte every half second
  FakeResponse stalled = FakeResponse::text(200, "never sent");
  stalled.shape = FakeResponse::Shape::stall_after_head;
  FakeResponse silent = FakeResponse::text(200, "no head either");
  silent.shape = FakeResponse::Shape::stall;
  // Sent as 32 pieces of 8 KiB with 31 pauses between them, so a full window passes while the rate
  // stays far above the minimum.
  FakeResponse steady = FakeResponse::text(200, std::string(256 * 1024, 's'));
  steady.shape = FakeResponse::Shape::slow;
  steady.piece_size = 8 * 1024;
  steady.piece_interval = 100ms;  // 80 KiB/s for about 3 s: longer than the window
  const Case cases[] = {{"trickle", trickle, false},
                        {"stalled body", stalled, false},
                        {"no answer", silent, false},
                        {"slow but steady", steady, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server.enqueue(c.answer);
    // The distance from the start of the array is the index of the case, which gives the paths
    // "/0" to "/3" and ties each error text to its own request.
    const std::string url = server.url("/" + std::to_string(&c - cases));
    const auto start = Clock::now();
    auto response = client.fetch({Method::get, url, {}, std::nullopt});
    if (c.completes) {
      ASSERT_TRUE(response) << response.error().text;
      EXPECT_EQ(response->body, c.answer.body);
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::timed_out);
    EXPECT_EQ(response.error().text, "transfer too slow for url (" + url + "): " + too_slow);
    EXPECT_LT(since(start), 10s);
  }
}

// A caller that needs just the status can end the transfer from the head callback. The server
// never sends the body here, so a client that waited for it would run into its time limit.
TEST_F(HttpClientTest, StatusFirstStopsBeforeTheBody) {
  FakeResponse head_only = FakeResponse::text(200, "body that never comes");
  head_only.shape = FakeResponse::Shape::stall_after_head;
  head_only.headers = {{"X-Kind", "ping"}};
  server.enqueue(head_only);

  std::optional<ResponseHead> seen;
  bool chunk_seen = false;
  StreamHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    // The head is copied, so it can be checked after the callback has returned.
    seen = head;
    return head.is_success() ? Flow::stop : Flow::proceed;
  };
  handler.on_chunk = [&](std::string_view) {
    chunk_seen = true;
    return Flow::proceed;
  };
  auto start = Clock::now();
  auto end =
      client.stream({Method::post, server.url("/api/presence/ping"), {}, std::nullopt}, handler);
  ASSERT_TRUE(end) << end.error().text;
  // Stopping on request is a normal end, reported as a value and not as an error.
  EXPECT_EQ(*end, StreamEnd::stopped);
  EXPECT_LT(since(start), 2s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, 200);
  EXPECT_EQ(seen->header("x-kind"), "ping");
  EXPECT_FALSE(chunk_seen);
}

// Shows that stream hands over data while the answer is still being sent instead of collecting it
// first. Arrival times are recorded next to the chunks to prove it.
TEST_F(HttpClientTest, StreamsTheBodyAsItArrives) {
  FakeResponse slow = FakeResponse::text(200, "data: {\"a\":1}\n\ndata: {\"b\":2}\n\n");
  slow.shape = FakeResponse::Shape::slow;
  slow.framing = FakeResponse::Framing::chunked;
  slow.piece_size = 8;
  slow.piece_interval = 80ms;
  server.enqueue(slow);

  std::vector<std::string> chunks;
  std::vector<Clock::time_point> arrivals;
  int heads = 0;
  StreamHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    ++heads;
    // The head callback must run before the first chunk, and the count below shows that it runs
    // once.
    EXPECT_TRUE(chunks.empty());
    EXPECT_EQ(head.header("Transfer-Encoding"), "chunked");
    return Flow::proceed;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    // The view is copied into a string before it is kept, so the later checks do not depend on the
    // buffer behind it.
    chunks.emplace_back(chunk);
    arrivals.push_back(Clock::now());
    return Flow::proceed;
  };
  auto end = client.stream({Method::get, server.url("/stream"), {}, std::nullopt}, handler);
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(*end, StreamEnd::completed);
  EXPECT_EQ(heads, 1);
  std::string joined;
  for (const auto& c : chunks) joined += c;
  EXPECT_EQ(joined, slow.body);
  // The 30 bytes leave as pieces of 8, 8, 8 and 6 with three pauses of 80 ms, 240 ms in all.
  // Asking for three chunks and 200 ms leaves room for two pieces read together and for timer
  // drift.
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_GE(arrivals.back() - arrivals.front(), 200ms);
}

// Event text is passed on unparsed: the comment line between the two events reaches the callback
// like the rest. No head callback is set, which the client accepts.
TEST_F(HttpClientTest, EventStreamArrivesEventByEvent) {
  FakeResponse events = FakeResponse::text(200, "");
  events.shape = FakeResponse::Shape::events;
  events.headers = {{"Content-Type", "text/event-stream"}};
  events.events = {"data: {\"n\":1}\n\n", ": comment\n", "data: {\"n\":2}\n\n"};
  events.piece_interval = 100ms;
  // Lets the server finish after the last event. The stream then ends as completed instead of
  // waiting for more.
  events.hold_open = false;
  server.enqueue(events);
  std::vector<std::string> chunks;
  StreamHandler handler;
  handler.on_chunk = [&](std::string_view chunk) {
    chunks.emplace_back(chunk);
    return Flow::proceed;
  };
  auto end =
      client.stream({Method::get, server.url("/api/chat/stream"), {}, std::nullopt}, handler);
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(*end, StreamEnd::completed);
  std::string joined;
  for (const auto& c : chunks) joined += c;
  EXPECT_EQ(joined, events.events[0] + events.events[1] + events.events[2]);
  EXPECT_GE(chunks.size(), 2u);  // written 100 ms apart, read as they came
  EXPECT_EQ(chunks.front().substr(0, 5), "data:");
}

// The body has no end, so the callback's answer is what finishes the transfer. Chunk borders are
// not fixed, so the total may pass 50 and is checked with "at least".
TEST_F(HttpClientTest, ChunkCallbackCanStopAnEndlessBody) {
  FakeResponse endless = FakeResponse::text(200, "tick\n");
  endless.shape = FakeResponse::Shape::endless;
  endless.piece_interval = 5ms;
  server.enqueue(endless);
  std::size_t received = 0;
  StreamHandler handler;
  handler.on_chunk = [&](std::string_view chunk) {
    received += chunk.size();
    return received >= 50 ? Flow::stop : Flow::proceed;
  };
  auto end = client.stream({Method::get, server.url("/endless"), {}, std::nullopt}, handler);
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(*end, StreamEnd::stopped);
  EXPECT_GE(received, 50u);
  // The rest of the body was not read, so the connection cannot serve another request and has to
  // be closed. The server must see that within two seconds.
  EXPECT_TRUE(server.wait_for_closed(1, 2s));
}

// An exception must not travel through libcurl's C code. The client turns it into an ordinary
// error whose kind depends on the callback that threw: transport for the head, body for a chunk.
TEST_F(HttpClientTest, ExceptionFromACallbackEndsTheTransferAsItsError) {
  struct Case {
    const char* name;
    bool in_head;
    ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"head", true, ErrorKind::transport, "error sending request for url ("},
      {"chunk", false, ErrorKind::body, "error reading response body for url ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(FakeResponse::text(200, "x"));
    StreamHandler handler;
    handler.on_head = [&](const ResponseHead&) -> Flow {
      // In the chunk case the head callback lets the transfer go on, so the second callback gets
      // its turn to throw.
      if (c.in_head) throw std::runtime_error("from head");
      return Flow::proceed;
    };
    handler.on_chunk = [](std::string_view) -> Flow { throw std::runtime_error("from chunk"); };
    auto end = client.stream({Method::get, server.url("/t"), {}, std::nullopt}, handler);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, c.kind);
    EXPECT_TRUE(end.error().text.starts_with(c.text)) << end.error().text;
    // The text of the exception is kept at the end of the message: "response handler failed: from
    // head" for the first case.
    const std::string what = std::string("response handler failed: from ") + c.name;
    EXPECT_TRUE(end.error().text.ends_with(what)) << end.error().text;
  }
}

// Aborts from a second thread while the client waits for a head, waits for the next event or is
// busy reading. The result must be the aborted kind, which tells it apart from a timeout.
TEST_F(HttpClientTest, AbortEndsAWaitingTransferAtOnce) {
  struct Case {
    std::string name;
    FakeResponse response;
  };
  FakeResponse stall = FakeResponse::text(200, "");
  stall.shape = FakeResponse::Shape::stall;
  FakeResponse quiet_stream = FakeResponse::text(200, "");
  quiet_stream.shape = FakeResponse::Shape::events;
  quiet_stream.headers = {{"Content-Type", "text/event-stream"}};
  quiet_stream.events = {"data: {\"a\":1}\n\n"};
  FakeResponse busy = FakeResponse::text(200, "tick\n");
  busy.shape = FakeResponse::Shape::endless;
  busy.piece_interval = 2ms;
  const Case cases[] = {{"stalled before the head", stall},
                        {"quiet event stream", quiet_stream},
                        {"busy endless body", busy}};

  Client no_limit{ClientOptions{}};
  int closed = 0;
  for (const auto& c : cases) {
    server.enqueue(c.response);
    // Each pass needs a new token, because one that has been aborted refuses later requests.
    AbortToken token;
    Clock::time_point aborted_at;
    // Taken before the request starts: requests so far plus this one. The aborting thread waits
    // for that count, so it cannot act before the server has seen the request.
    const std::size_t arrived = server.request_count() + 1;
    std::thread aborter([&] {
      EXPECT_TRUE(server.wait_for_requests(arrived, 5s));
      // Gives the transfer time to settle into its waiting or reading state before it is
      // interrupted.
      std::this_thread::sleep_for(200ms);
      aborted_at = Clock::now();
      token.abort();
    });
    auto end = no_limit.stream({Method::get, server.url("/wait"), {}, std::nullopt}, {}, &token);
    // Read before the join, so the time spent waiting for the other thread is not counted. The
    // join then makes the other thread's time stamp readable without a race.
    auto returned_at = Clock::now();
    aborter.join();
    ASSERT_FALSE(end) << c.name;
    EXPECT_EQ(end.error().kind, ErrorKind::aborted) << c.name;
    EXPECT_EQ(end.error().text, "request aborted for url (" + server.url("/wait") + ")");
    // A periodic progress check would take about a second; the wake-up is immediate.
    EXPECT_LT(returned_at - aborted_at, 300ms) << c.name;
    // The server counts closed connections over the whole test, so the passes expect 1, 2 and 3.
    // An aborted connection is not kept for reuse.
    EXPECT_TRUE(server.wait_for_closed(++closed, 2s)) << c.name;
  }
}

// Copies of a token share one state: aborting the copy also marks the original. A request given
// such a token fails before it connects.
TEST_F(HttpClientTest, AbortedTokenSendsNothing) {
  AbortToken token;
  AbortToken copy = token;
  copy.abort();
  EXPECT_TRUE(token.aborted());
  auto response = client.fetch({Method::get, server.url("/x"), {}, std::nullopt}, &token);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::aborted);
  EXPECT_EQ(server.connections_accepted(), 0);
}

// The server announces ten bytes and closes after four. The part already read must not be passed
// off as a complete answer.
TEST_F(HttpClientTest, BodyCutOffIsABodyError) {
  FakeResponse cut = FakeResponse::text(200, "0123456789");
  cut.shape = FakeResponse::Shape::cut_body;
  cut.cut_after = 4;
  server.enqueue(cut);
  auto response = client.fetch({Method::get, server.url("/cut"), {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::body);
  EXPECT_TRUE(response.error().text.starts_with("error reading response body for url (" +
                                                server.url("/cut") + "): "))
      << response.error().text;
}

TEST_F(HttpClientTest, ConnectionRefusedIsAConnectError) {
  const std::uint16_t port = test::unused_loopback_port();
  // Zero is not a port that can be connected to, so the test stops here if no free one was found.
  ASSERT_NE(port, 0);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

  auto response = client.fetch({Method::get, url, {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::connect);
  EXPECT_EQ(response.error().text, "could not connect for url (" + url + "): Connection refused");
}

// The cap applies both when the length is announced and when the body just runs until the
// connection closes, where the excess can be noticed only while reading.
TEST_F(HttpClientTest, BodyCapEndsLongAnswers) {
  server.enqueue(FakeResponse::text(200, "0123456789"));
  FakeResponse unannounced = FakeResponse::text(200, "0123456789");
  unannounced.framing = FakeResponse::Framing::close;
  server.enqueue(unannounced);
  server.enqueue(FakeResponse::text(200, "01234"));
  for (const char* path : {"/announced", "/unannounced"}) {
    auto response = client.fetch({Method::get, server.url(path), {}, std::nullopt}, nullptr, 5);
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, ErrorKind::body_too_large);
    EXPECT_EQ(response.error().text,
              "response body too large for url (" + server.url(path) + "): more than 5 bytes");
  }
  // The cap is inclusive: five bytes with a cap of 5 still pass.
  auto exact = client.fetch({Method::get, server.url("/exact"), {}, std::nullopt}, nullptr, 5);
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_EQ(exact->body, "01234");
}

}  // namespace
}  // namespace omra::net
