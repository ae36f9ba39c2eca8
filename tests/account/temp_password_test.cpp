/*
 * Checks issue_temp_password against a fake site: the exact request, the answer handed back and
 * the error texts. The call takes the user name from the stored profile and the device key from
 * the key store, then signs a small JSON body and posts it. Tests steer it by what they store
 * beforehand and by interceptors that replace the site's answer. Request counts and file contents
 * then show how far a call got and whether it left anything behind.
 */
#include "account/temp_password.hpp"

#include <gtest/gtest.h>

#include "account_test_env.hpp"

namespace omra::account {
namespace {

using testing::fixed_time;
using testing::read_file;
using testing::rfc8032_public_b64;

using TempPasswordTest = testing::SignedInSiteTest;

TEST_F(TempPasswordTest, SendsTheExactDeviceSignedRequestAndPassesTheAnswerOn) {
  t.store_seed(testing::rfc8032_seed());
  t.store_profile("Ivan");
  const std::string profile_before = read_file(t.profile());
  const std::string key_before = read_file(t.keystore());

  auto result = issue_temp_password(t.env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"username":"Ivan","temp_password":"tmp-uuid-7","expires_at":1700000600})");

  auto requests = site.server().requests();
  // Asserted, not just expected, because requests[0] is read next.
  ASSERT_EQ(requests.size(), 1u);
  // The signature is the known vector for this seed, path, time stamp and body.
  EXPECT_EQ(requests[0].raw,
            "POST /api/auth/issue-temp-password HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(site.server().port()) +
                "\r\nUser-Agent: QuillmoorLauncher/0.1.24\r\nContent-Type: application/json\r\n"
                "X-User: Ivan\r\nX-TS: 1700000000\r\n"
                "X-Sig: "
                "b7rZygDurgAEvFT/H/"
                "O0kURqg+Q0w9fJ9aRALx6CzQLmWSsT+vA8UI4U3B9To9S8iUi0WjWvDExShy9qn3kTAw==\r\n"
                "Content-Length: 31\r\n\r\n{\"nonce\":\"issue-temp-password\"}");
  EXPECT_EQ(test::check_device_signature(requests[0], rfc8032_public_b64), std::nullopt);
  // Nothing of the answer is stored.
  EXPECT_EQ(read_file(t.profile()), profile_before);
  EXPECT_EQ(read_file(t.keystore()), key_before);
}

// The profile is needed before a key is loaded or made, so a signed-out user is left without a key
// store.
TEST_F(TempPasswordTest, SignedOutSendsNothingAndCreatesNoKey) {
  auto result = issue_temp_password(t.env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "profile.json не найден — войди заново");
  EXPECT_EQ(site.server().request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(t.keystore()));
}

// A missing key store is no error in itself: a key is made, saved and used, and the site answers
// 401 because that key is not the one it expects.
TEST_F(TempPasswordTest, WithoutAKeyStoreANewKeySignsAndTheSiteRefusesIt) {
  t.store_profile("Ivan");
  auto result = issue_temp_password(t.env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "server status 401: device signature mismatch");
  ASSERT_TRUE(std::filesystem::exists(t.keystore()));
  // This call would make a key itself if none were there, so the file's existence is asserted
  // first. The key read back must verify the request, which proves that the saved key is the one
  // that signed.
  auto key = load_or_create_keystore(t.data_dir, t.protection);
  ASSERT_TRUE(key);
  EXPECT_EQ(test::check_device_signature(site.server().requests().back(), key->pubkey_b64()),
            std::nullopt);
}

// The 403 and 500 bodies are passed on word for word, JSON or not, while a 200 body is parsed.
// Columns tell where parsing stopped: the string "5" ends at column 55, and the missing field is
// noticed at the closing brace, column 39.
TEST_F(TempPasswordTest, ErrorKinds) {
  t.store_seed(testing::rfc8032_seed());
  t.store_profile("Ivan");
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {403, R"({"error":"banned","challenge":"c"})",
       R"(server status 403: {"error":"banned","challenge":"c"})"},
      {500, "oops", "server status 500: oops"},
      {200, R"({"username":"Ivan","temp_password":"t","expires_at":"5"})",
       "decoding: response: invalid type: string \"5\", expected i64 at line 1 column 55"},
      {200, R"({"username":"Ivan","temp_password":"t"})",
       "decoding: response: missing field `expires_at` at line 1 column 39"},
      {200, R"({"expires_at":-3,"username":"Other","temp_password":"t","more":[1]})", ""},
  };
  for (const auto& c : cases) {
    site.set_interceptor([&](const test::RecordedRequest&) {
      return std::optional(test::FakeResponse::text(c.status, c.body));
    });
    auto result = issue_temp_password(t.env);
    if (c.text.empty()) {
      ASSERT_TRUE(result) << result.error();
      // expires_at is a signed number, so -3 passes through, while the extra field is dropped.
      EXPECT_EQ(*result, R"({"username":"Other","temp_password":"t","expires_at":-3})");
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error(), c.text);
    }
  }
}

TEST_F(TempPasswordTest, BadProfileAndKeyStoreTexts) {
  // Valid JSON without the needed field; column 2 is the closing brace.
  testing::write_file(t.profile(), "{}");
  auto bad_profile = issue_temp_password(t.env);
  ASSERT_FALSE(bad_profile);
  EXPECT_EQ(bad_profile.error(), "json: missing field `username` at line 1 column 2");

  t.store_profile("Ivan");
  // An empty key store is reported as an error, unlike a missing one, which leads to a new key.
  testing::write_file(t.keystore(), "");
  auto bad_key = issue_temp_password(t.env);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error(), "dpapi: CryptUnprotectData failed");

  // A user name that cannot travel in a header is refused before anything is sent.
  t.store_seed(testing::rfc8032_seed());
  // The seed is stored again first, or the empty key store would fail the call before the header
  // is built.
  t.store_profile("Ivan\\r\\nX-Evil: 1");  // the JSON escapes make it a real CR LF
  auto bad_header = issue_temp_password(t.env);
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error(), "http: invalid value for header `X-User`");
  // The count spans the whole test, so none of the three calls sent anything.
  EXPECT_EQ(site.server().request_count(), 0u);
}

}  // namespace
}  // namespace omra::account
