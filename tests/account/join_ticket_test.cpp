/*
 * Runs request_join_ticket against a local fake site and checks the signed exchange and the error
 * texts. The fixture signs a user in with a stored seed and profile, then answers the two auth
 * paths from its `challenge` and `login` fields. A test sets those fields, calls run(), and then
 * inspects the requests the site recorded. Getting a ticket takes two requests in order: the first
 * sends the user name and receives a nonce, the second sends that nonce back with a signature made
 * over it.
 */
#include "account/join_ticket.hpp"

#include <gtest/gtest.h>

#include "account/keystore.hpp"
#include "account_test_env.hpp"
#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "json/value.hpp"

namespace omra::account {
namespace {

using test::FakeResponse;

struct JoinTicketTest : testing::SignedInSiteTest {
  std::optional<FakeResponse> challenge =
      FakeResponse::text(200, R"({"nonce_b64":"abc","expires_at":5})");
  std::optional<FakeResponse> login =
      FakeResponse::text(200, R"({"ticket":"T-1","expires_in":300})");

  // The interceptor holds `this` and reads the two answer fields when a request arrives, so a test
  // may change them after construction. The signature check comes before the path check: a badly
  // signed request gets 401 whichever answers are set.
  JoinTicketTest() {
    t.store_seed(testing::rfc8032_seed());
    t.store_profile("Ivan");
    site.set_interceptor([this](const test::RecordedRequest& r) -> std::optional<FakeResponse> {
      if (auto bad = test::check_device_signature(r, testing::rfc8032_public_b64))
        return FakeResponse::text(401, *bad);
      if (test::path_of(r) == "/api/auth/challenge") return challenge;
      if (test::path_of(r) == "/api/auth/login") return login;
      return std::nullopt;
    });
  }
  std::expected<formats::LoginResponse, ApiError> run() {
    auto auth = auth_context(t.env, "none");
    EXPECT_TRUE(auth);
    return request_join_ticket(t.env, *auth);
  }
};

TEST_F(JoinTicketTest, SignsTheNonceAsReceivedAndAnswersTheTicket) {
  auto ticket = run();
  ASSERT_TRUE(ticket) << api_error_display(ticket.error());
  EXPECT_EQ(ticket->ticket, "T-1");
  EXPECT_EQ(ticket->expires_in, 300);
  auto requests = site.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"username":"Ivan"})");
  auto body = json::parse_value(requests[1].body);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->find("nonce_b64")->as_string(), "abc");
  auto sig = crypto::base64_decode(body->find("sig_b64")->as_string());
  ASSERT_TRUE(sig);
  // The length has to be settled before the copy below, which writes into a fixed-size array
  // without a bound of its own.
  ASSERT_EQ(sig->size(), 64u);
  crypto::Ed25519Signature s{};
  std::copy(sig->begin(), sig->end(), s.begin());
  auto pk = crypto::ed25519_public_key(testing::rfc8032_seed());
  // The nonce is signed as text behind the prefix `login:`, without decoding it from base64 first:
  // for "abc" the message is the nine bytes "login:abc".
  EXPECT_TRUE(crypto::ed25519_verify(pk, std::string_view("login:abc"), s));
}

TEST_F(JoinTicketTest, FailuresCarryTheirKindAndText) {
  // An answer that never ends is read only up to the API frames' bound.
  FakeResponse endless = FakeResponse::text(200, std::string(64 * 1024, 'n'));
  endless.shape = FakeResponse::Shape::endless;
  const std::string too_large = "http: response body too large for url (" + site.base_url();
  struct Case {
    std::string label;
    std::optional<FakeResponse> challenge, login;
    std::string display_start;
    std::size_t requests;
  };
  const Case cases[] = {
      {"challenge refused", FakeResponse::text(401, "denied"), login, "server status 401: denied",
       1},
      {"challenge without nonce", FakeResponse::text(200, R"({"expires_at":5})"), login,
       "decoding: challenge: missing field `nonce_b64`", 1},
      {"ticket with trailing text", challenge,
       FakeResponse::text(200, R"({"ticket":"T","expires_in":1} x)"),
       "decoding: login: trailing characters", 2},
      {"endless challenge", endless, login,
       too_large + "/api/auth/challenge): more than 1048576 bytes", 1},
      {"endless ticket", challenge, endless,
       too_large + "/api/auth/login): more than 1048576 bytes", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The site's log keeps growing over the cases, so the difference counts one case alone: 1
    // means the failure stopped the exchange before login.
    const std::size_t before = site.server().request_count();
    challenge = c.challenge;
    login = c.login;
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(api_error_display(r.error()).rfind(c.display_start, 0), 0u)
        << api_error_display(r.error());
    EXPECT_EQ(site.server().request_count() - before, c.requests);
  }
}

}  // namespace
}  // namespace omra::account
