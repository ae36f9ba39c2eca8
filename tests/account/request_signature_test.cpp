/*
 * Pins the exact bytes of signed requests and of their JSON bodies. The canonical text joins
 * method, path, time stamp and the SHA-256 digest of the body; the same four inputs go to the
 * keyed MAC and to the device key's signature. Since the body is hashed as sent, a change in
 * escaping or field order would alter the signatures, which is why the body builders are compared
 * byte for byte too.
 */
#include "account/request_signature.hpp"

#include <gtest/gtest.h>

#include "account/request_bodies.hpp"
#include "account_test_env.hpp"

namespace omra::account {
namespace {

constexpr const char* test_key_hex = test::test_request_key_hex;
// SHA-256 of empty input: a request without a body still carries a digest line.
constexpr const char* empty_digest =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Vectors computed apart from this code (Python's hmac and an independent Ed25519), with the
// test request key 00..1f and the RFC 8032 test 1 seed.
struct Vector {
  const char* method;
  const char* path;
  std::int64_t ts;
  std::string body;
  // The expected results start here: the canonical text, the MAC as 64 hex digits, and the Ed25519
  // signature as 88 base64 characters for its 64 bytes.
  std::string canonical;
  const char* mac;
  const char* sig;
};

const Vector vectors[] = {
    {"GET", "/api/players", 1700000000, "",
     std::string("GET /api/players\n1700000000\n") + empty_digest,
     "42891450f3ae1ab10503e7fc5c004ff66dbdf5b1168cf61bca4411e1d2ad01bd",
     "Ynxnq7gQeTch39gd19klKqRdg7yNiSaZLu/9wOc1p80+cDYX4xyrs6EmxckZ6uC4nTEgevCMSRY1dR2J+1eCAw=="},
    {"POST", "/api/auth/issue-temp-password", 1700000000, R"({"nonce":"issue-temp-password"})",
     "POST /api/auth/issue-temp-password\n1700000000\n"
     "2c6a728b41cebfac9a894eb149567374f57324ae6f0ef75ed910a5331b79022b",
     "2c74cbfadfe63502a8ca02296c46a8d664d4687e54220f2e01ecbe33afd74b98",
     "b7rZygDurgAEvFT/H/O0kURqg+Q0w9fJ9aRALx6CzQLmWSsT+vA8UI4U3B9To9S8iUi0WjWvDExShy9qn3kTAw=="},
    {"POST", "/api/auth/register", 0,
     R"({"username":"a\"b","password":"p","pubkey_b64":"x","fingerprint_hash":"y"})",
     "POST /api/auth/register\n0\n"
     "4fc57070a3ca4b3b9d83fb20b19ef9a1e3a4a764df7f3c6cab3f914cf146ca50",
     "74d2561311fe42cd6bdae98bb15e0fc80d0990cb2de5045532366806e7432019",
     "DhGWQ8lfP9XAjxfMDaHVrXaHQstI0Bzpqtt64Ryj4CIdqAuIxRPHWC608BderMoSI/T2Xx5ymDu5BgdgQpmPBA=="},
};

TEST(RequestSignature, KnownAnswers) {
  const DeviceKey key(testing::rfc8032_seed());
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.canonical);
    EXPECT_EQ(canonical_request_text(v.method, v.path, v.ts, v.body), v.canonical);
    auto mac = request_mac(test_key_hex, v.method, v.path, v.ts, v.body);
    ASSERT_TRUE(mac) << mac.error();
    EXPECT_EQ(*mac, v.mac);
    // Ed25519 signatures are deterministic, so the same key and text can be compared with a fixed
    // string.
    EXPECT_EQ(sign_with_device_key(key, v.method, v.path, v.ts, v.body), v.sig);
  }
}

TEST(RequestSignature, UpperCaseKeyDigitsAreTheSameKey) {
  std::string upper = test_key_hex;
  // Going through unsigned char matters because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The second call is the first known-answer vector, which succeeds, so two equal errors cannot
  // make this pass.
  EXPECT_EQ(request_mac(upper, "GET", "/api/players", 1700000000, ""),
            request_mac(test_key_hex, "GET", "/api/players", 1700000000, ""));
}

TEST(RequestSignature, KeysThatCannotSignAreCryptoErrors) {
  // Digit problems are reported ahead of a wrong length: "0g" and "abc" are also too short, yet
  // name the bad character, counted from 0, and the odd count. Ten valid digits get as far as the
  // length check.
  struct Case {
    std::string key;
    std::string text;
  } cases[] = {
      // A build configured without a request key must never sign with the empty key.
      {"", "hmac key hex: expected 64 hexadecimal digits, got 0"},
      {"0g", "hmac key hex: Invalid character 'g' at position 1"},
      {"abc", "hmac key hex: Odd number of digits"},
      {"0001020304", "hmac key hex: expected 64 hexadecimal digits, got 10"},
      {std::string(test_key_hex) + "20", "hmac key hex: expected 64 hexadecimal digits, got 66"},
  };
  for (const auto& c : cases) {
    auto mac = request_mac(c.key, "POST", "/api/auth/register", 1, "{}");
    ASSERT_FALSE(mac) << c.key;
    EXPECT_EQ(mac.error(), c.text);
  }
}

TEST(RequestSignature, ClockIsWholeSecondsAndNeverNegative) {
  const auto now = unix_now();
  EXPECT_GT(now, 1700000000);
  // `now` was read first, so the difference is 0 within the same second and negative after it; a
  // positive one would mean the clock ran backwards.
  EXPECT_LE(now - unix_now(), 0);
}

TEST(RequestBodies, ExactBytes) {
  EXPECT_EQ(username_request_body("abc"), R"({"username":"abc"})");
  EXPECT_EQ(username_request_body("abc").size(), 18u);
  EXPECT_EQ(nonce_request_body("issue-temp-password"), R"({"nonce":"issue-temp-password"})");
  EXPECT_EQ(nonce_request_body("issue-temp-password").size(), 31u);
  EXPECT_EQ(account_request_body({" a\"b\\c/ ", "п\x01\n\t", "K=", "f"}),
            "{\"username\":\" a\\\"b\\\\c/ \",\"password\":\"п\\u0001\\n\\t\","
            "\"pubkey_b64\":\"K=\",\"fingerprint_hash\":\"f\"}");
  // An empty label is still sent as a field, not left out.
  EXPECT_EQ(
      claim_request_body({"u", "t", "k", "f", ""}),
      R"({"username":"u","temp_password":"t","pubkey_b64":"k","fingerprint_hash":"f","device_label":""})");
  EXPECT_EQ(challenge_answer_body("u", "bm9uY2U=", "c2ln"),
            R"({"username":"u","nonce_b64":"bm9uY2U=","sig_b64":"c2ln"})");
}

}  // namespace
}  // namespace omra::account
