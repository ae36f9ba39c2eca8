/*
 * Tests the signed request frames against a local fake server that replays queued answers and
 * records the raw requests. A test enqueues an answer, makes one call, then checks the result and
 * often the exact bytes sent. Two kinds of frame appear: most read the whole answer first and
 * leave the status to `decode_answer`, while the status-first post looks at the status and reads a
 * body only for an error. The fixed clock and the known device key make the signatures repeatable.
 */
#include "account/api_client.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "account_test_env.hpp"

namespace omra::account {
namespace {

using testing::fixed_time;
using testing::rfc8032_public_b64;

// `server` comes before `t`, which needs its address. The user name is Cyrillic on purpose: the
// expected requests show it going into X-User as plain UTF-8.
struct ApiClientTest : ::testing::Test {
  test::FakeHttpServer server;
  testing::TestEnv t{server.url("")};
  AuthContext auth{"Дед Мороз", DeviceKey(testing::rfc8032_seed())};
};

// Without a profile the call fails with "not authorised" and must leave no key store behind; with
// one, the key is created on demand.
TEST_F(ApiClientTest, AuthContextReadsTheProfileBeforeTouchingTheKeyStore) {
  auto none = api_auth_context(t.env);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "не авторизован");
  EXPECT_FALSE(std::filesystem::exists(t.keystore()));

  t.store_profile("Ivan");
  auto made = api_auth_context(t.env);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->username, "Ivan");
  EXPECT_TRUE(std::filesystem::exists(t.keystore()));
}

// The query is form-encoded: a blank becomes "+", "*" stays, "~" becomes %7E, "/" becomes %2F and
// "é" its two UTF-8 bytes %C3%A9. None of it enters the signed text, which has only the path.
TEST_F(ApiClientTest, DeviceSignedGetSignsThePathWithoutItsQuery) {
  server.enqueue(test::FakeResponse::text(200, R"({"players":[]})"));
  auto answer = device_signed_get(t.env, auth, "/api/players", {{"server", "1"}, {"q", "a b*~/é"}});
  ASSERT_TRUE(answer) << api_error_display(answer.error());
  auto value = decode_answer<json::Value>(std::move(*answer), "players");
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->find("players"));

  const auto r = server.requests().back();
  // The signature is the known vector of "GET /api/players" at this time stamp.
  EXPECT_EQ(r.raw, "GET /api/players?server=1&q=a+b*%7E%2F%C3%A9 HTTP/1.1\r\nHost: 127.0.0.1:" +
                       std::to_string(server.port()) +
                       "\r\nUser-Agent: QuillmoorLauncher/0.1.24\r\nX-User: Дед Мороз\r\n"
                       "X-TS: 1700000000\r\nX-Sig: "
                       "Ynxnq7gQeTch39gd19klKqRdg7yNiSaZLu/"
                       "9wOc1p80+cDYX4xyrs6EmxckZ6uC4nTEgevCMSRY1dR2J+1eCAw==\r\n\r\n");
  // std::nullopt means that the checker found nothing wrong with the signature.
  EXPECT_EQ(test::check_device_signature(r, rfc8032_public_b64), std::nullopt);
}

TEST_F(ApiClientTest, DeviceSignedPostCarriesTheJsonBody) {
  server.enqueue(test::FakeResponse::text(200, "null"));
  auto answer = device_signed_post(t.env, auth, "/api/chat/send", R"({"text":"hi"})");
  ASSERT_TRUE(answer);
  const auto r = server.requests().back();
  // Comparing from User-Agent on skips the Host line with its changing port. X-Sig is copied from
  // the request itself, so this comparison proves only its place; the check below proves its
  // value. The body {"text":"hi"} is 13 bytes long.
  EXPECT_EQ(r.raw.substr(r.raw.find("User-Agent")),
            "User-Agent: QuillmoorLauncher/0.1.24\r\nContent-Type: application/json\r\n"
            "X-User: Дед Мороз\r\nX-TS: 1700000000\r\nX-Sig: " +
                *r.header("X-Sig") + "\r\nContent-Length: 13\r\n\r\n{\"text\":\"hi\"}");
  EXPECT_EQ(test::check_device_signature(r, rfc8032_public_b64), std::nullopt);
}

TEST_F(ApiClientTest, StatusFirstPostNeverReadsASuccessBody) {
  // A success whose body would fail to arrive still succeeds.
  test::FakeResponse cut = test::FakeResponse::text(200, std::string(1000, 'x'));
  // The server promises 1000 bytes and breaks off after 10, which would fail a call that reads the
  // body.
  cut.shape = test::FakeResponse::Shape::cut_body;
  cut.cut_after = 10;
  server.enqueue(cut);
  auto ok = device_signed_post_status_first(t.env, auth, "/api/presence/ping");
  EXPECT_TRUE(ok) << api_error_display(ok.error());
  const auto r = server.requests().back();
  EXPECT_EQ(
      r.raw.substr(r.raw.find("User-Agent")),
      "User-Agent: QuillmoorLauncher/0.1.24\r\nX-User: Дед Мороз\r\nX-TS: 1700000000\r\nX-Sig: " +
          *r.header("X-Sig") + "\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(test::check_device_signature(r, rfc8032_public_b64), std::nullopt);

  // For an error status the body is read, as it supplies the text after the status.
  server.enqueue(test::FakeResponse::text(503, "busy"));
  auto busy = device_signed_post_status_first(t.env, auth, "/api/presence/ping");
  ASSERT_FALSE(busy);
  EXPECT_EQ(api_error_display(busy.error()), "server status 503: busy");

  // The same broken body under an error status: the text is lost, but the status is still
  // reported, with nothing after the colon.
  cut.status = 500;
  server.enqueue(cut);
  auto broken = device_signed_post_status_first(t.env, auth, "/api/presence/ping");
  ASSERT_FALSE(broken);
  EXPECT_EQ(api_error_display(broken.error()), "server status 500: ");
}

// An answer that never ends, a success or not, is read up to the frames' bound and no
// further: the call fails with the HTTP client's text for a body too large, and the
// status-first frame shows an error status with an empty body.
TEST_F(ApiClientTest, EveryFrameStopsReadingAnEndlessAnswerAtItsBound) {
  // One case for each frame that reads the answer first. The path is kept beside the call because
  // the error text quotes the full URL.
  struct Case {
    std::string label;
    int status;
    std::string path;
    std::function<std::expected<ApiAnswer, ApiError>()> call;
  };
  const Case cases[] = {
      {"launcher-signed post", 200, "/api/auth/relink",
       [&] { return launcher_signed_post(t.env, "/api/auth/relink", "{}"); }},
      {"device-signed post", 200, "/api/auth/challenge",
       [&] { return device_signed_post(t.env, auth, "/api/auth/challenge", "{}"); }},
      {"device-signed get, an error status", 500, "/api/players",
       [&] { return device_signed_get(t.env, auth, "/api/players", {}); }},
      {"doubly signed post", 200, "/api/skins/upload",
       [&] { return doubly_signed_post(t.env, auth, "/api/skins/upload", "image/png", "png"); }},
  };
  // The server goes on sending this 64 KiB block, so the call can end only by the client's own
  // bound.
  test::FakeResponse endless = test::FakeResponse::text(200, std::string(64 * 1024, 'e'));
  endless.shape = test::FakeResponse::Shape::endless;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each call uses up one queued answer, so it is queued again with the status of the case. The
    // 500 case gives the same error as the others: the body fails before the status is judged.
    endless.status = c.status;
    server.enqueue(endless);
    auto answer = c.call();
    ASSERT_FALSE(answer);
    EXPECT_EQ(api_error_display(answer.error()), "http: response body too large for url (" +
                                                     server.url(c.path) + "): more than " +
                                                     std::to_string(max_answer_bytes) + " bytes");
  }

  // Here the status is known before the body is read, so the oversized body costs only the text
  // and not the status.
  endless.status = 500;
  server.enqueue(endless);
  auto status_first = device_signed_post_status_first(t.env, auth, "/api/presence/ping");
  ASSERT_FALSE(status_first);
  EXPECT_EQ(api_error_display(status_first.error()), "server status 500: ");
}

TEST_F(ApiClientTest, ErrorBodiesReadInTheCharsetTheAnswerNames) {
  // "Ошибка сервера" in windows-1251.
  test::FakeResponse answer =
      test::FakeResponse::text(500, "\xce\xf8\xe8\xe1\xea\xe0 \xf1\xe5\xf0\xe2\xe5\xf0\xe0");
  // Replaces the headers of the ready-made answer, so this is the only charset the client sees.
  answer.headers = {{"Content-Type", "text/html; charset=windows-1251"}};
  server.enqueue(answer);
  // A 500 is still a successful call for this frame; `decode_answer` is what turns the status into
  // an error.
  auto read_first = device_signed_get(t.env, auth, "/api/players", {});
  ASSERT_TRUE(read_first);
  auto decoded = decode_answer<json::Value>(std::move(*read_first), "players");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(api_error_display(decoded.error()), "server status 500: Ошибка сервера");

  // The status-first frame decodes the error text by itself and must arrive at the same words.
  server.enqueue(answer);
  auto status_first = device_signed_post_status_first(t.env, auth, "/api/presence/ping");
  ASSERT_FALSE(status_first);
  EXPECT_EQ(api_error_display(status_first.error()), "server status 500: Ошибка сервера");
}

TEST_F(ApiClientTest, DisplayTexts) {
  // An empty body still leaves the colon and the blank after the status.
  EXPECT_EQ(api_error_display(ApiError::server_status(404, "")), "server status 404: ");
  EXPECT_EQ(api_error_display(ApiError::decoding("players", "expected value")),
            "decoding: players: expected value");
  EXPECT_EQ(api_error_display(ApiError::crypto("hmac key hex: Odd number of digits")),
            "crypto: hmac key hex: Odd number of digits");
  // Only the first of the two texts is shown; the second, "r", does not appear.
  EXPECT_EQ(api_error_display(ApiError::banned("c", "r")), "fingerprint banned: c");
  EXPECT_EQ(
      api_error_display(ApiError::http({net::ErrorKind::timed_out, "operation timed out", 0})),
      "http: operation timed out");
}

}  // namespace
}  // namespace omra::account
