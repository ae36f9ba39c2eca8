/*
 * Checks the ready-made clients for redirects and for the user agent they send. A scripted server
 * answers with chains, loops or foreign schemes, and its request count shows how far a client
 * went. The clients are shared by the whole process, so the tests use their real options and
 * cannot adjust them.
 */
#include "net/shared_clients.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"

namespace omra::net {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeResponse;
using test::RecordedRequest;

// Carries the body "moved", so a test can tell the redirect answer itself from the page it leads
// to.
FakeResponse redirect_to(std::string location) {
  FakeResponse r = FakeResponse::text(302, "moved");
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// The API, chat and stream clients must hand a 302 back to the caller as it is. The download
// client walks from "/start" through "/middle" to "/final" and reports the last URL.
TEST(SharedClients, OnlyTheDownloadClientFollowsRedirects) {
  FakeHttpServer server;
  server.set_handler([](const RecordedRequest& r) {
    if (r.target == "/start") return redirect_to("/middle");
    if (r.target == "/middle") return redirect_to("/final");
    return FakeResponse::text(200, "done");
  });
  struct Case {
    const char* name;
    const Client& client;
  };
  const Case not_following[] = {
      {"api", api_client()}, {"chat", chat_client()}, {"stream", stream_client()}};
  for (const auto& c : not_following) {
    auto response = c.client.fetch({Method::get, server.url("/start"), {}, std::nullopt});
    ASSERT_TRUE(response) << c.name << ": " << response.error().text;
    EXPECT_EQ(response->head.status, 302) << c.name;
    EXPECT_EQ(response->head.header("Location"), "/middle") << c.name;
    EXPECT_EQ(response->body, "moved") << c.name;
  }
  EXPECT_EQ(server.request_count(), 3u);

  auto followed = download_client().fetch({Method::get, server.url("/start"), {}, std::nullopt});
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->head.status, 200);
  EXPECT_EQ(followed->body, "done");
  EXPECT_EQ(followed->head.url, server.url("/final"));
  // Three requests from the clients that do not follow, then three for the one chain.
  EXPECT_EQ(server.request_count(), 6u);

  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.header("User-Agent"), "QuillmoorLauncher/0.1.24") << r.target;
  }
}

// The head callback must not see the 302 in between, or a caller could act on the wrong status.
// One entry, 201, proves that it ran just for the last answer.
TEST(SharedClients, StreamedHeadComesFromTheFinalAnswer) {
  FakeHttpServer server;
  server.enqueue(redirect_to("/final"));
  FakeResponse final_answer = FakeResponse::text(201, "body");
  final_answer.headers = {{"X-Final", "yes"}};
  server.enqueue(final_answer);
  std::vector<std::uint16_t> statuses;
  std::string body;
  StreamHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    statuses.push_back(head.status);
    EXPECT_EQ(head.header("X-Final"), "yes");
    EXPECT_EQ(head.header("Location"), std::nullopt);
    return Flow::proceed;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    body += chunk;
    return Flow::proceed;
  };
  auto end = download_client().stream({Method::get, server.url("/a"), {}, std::nullopt}, handler);
  ASSERT_TRUE(end) << end.error().text;
  EXPECT_EQ(statuses, std::vector<std::uint16_t>{201});
  EXPECT_EQ(body, "body");
}

// A redirect must not lead to a scheme that could not be requested directly, so both targets give
// the same error kind as a bad URL. An endless chain is cut off by a limit.
TEST(SharedClients, DownloadClientStopsAtBadRedirects) {
  FakeHttpServer server;
  server.set_handler([](const RecordedRequest& r) {
    if (r.target == "/to-file") return redirect_to("file:///etc/passwd");
    if (r.target == "/to-ftp") return redirect_to("ftp://127.0.0.1/x");
    return redirect_to(r.target);  // a loop
  });
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto response = download_client().fetch({Method::get, server.url(path), {}, std::nullopt});
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, ErrorKind::invalid_url) << response.error().text;
  }
  // The two requests above are already in the server's count, so the loop is measured from here.
  const std::size_t before = server.request_count();
  auto looping = download_client().fetch({Method::get, server.url("/loop"), {}, std::nullopt});
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().kind, ErrorKind::too_many_redirects);
  EXPECT_EQ(looping.error().text, "too many redirects for url (" + server.url("/loop") + ")");
  EXPECT_EQ(server.request_count() - before, 11u);  // the request and ten redirects
}

}  // namespace
}  // namespace omra::net
