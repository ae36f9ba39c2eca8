/*
 * Takes register_account, login_account and claim_account through whole sign-ins against a fake
 * site. Each loads or creates the device key, sends a signed request and, once the site accepts,
 * stores the returned account as the local profile. The tests follow that order: failures before
 * the request must send nothing, refusals and broken answers must leave the profile alone, and a
 * failed save comes after the site has already changed. The fixture pairs the site with a launcher
 * environment; interceptors replace the site's own handling where a test needs a particular
 * answer.
 */
#include "account/sign_in.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <string>
#include <thread>

#include "account/request_signature.hpp"
#include "account_test_env.hpp"
#include "formats/stored_records.hpp"
#include "support/system_text.hpp"
#include "support/tls_test_server.hpp"

namespace omra::account {
namespace {

using namespace std::chrono_literals;
using testing::fixed_fingerprint;
using testing::fixed_time;
using testing::read_file;
using testing::rfc8032_public_b64;
using testing::write_file;

struct SignInTest : ::testing::Test {
  test::FakeSite site;
  // Must stay below `site`: members are initialised in declaration order, and this one needs the
  // site's address.
  testing::TestEnv t{site.base_url()};
  SignInTest() {
    // Pins the site's clock to the fixed test time, so requests stamped with that time are
    // accepted whatever the real clock says.
    site.set_clock([] { return fixed_time; });
  }

  test::RecordedRequest only_request() {
    auto requests = site.server().requests();
    // A failed EXPECT does not end the function, so the empty case is handled below instead of
    // calling back() on an empty list.
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? test::RecordedRequest{} : requests.back();
  }
};

TEST_F(SignInTest, RegisterSendsTheExactSignedRequestAndStoresTheProfile) {
  t.store_seed(testing::rfc8032_seed());
  int calls = 0;
  // The first reading stamps the request with 1700000000 and the second becomes registered_at,
  // 1700000001. Sharing one reading between the two, or adding another before the save, would
  // break the expected texts.
  t.env.clock = [&calls] { return fixed_time + calls++; };  // registered_at is read afresh
  site.set_clock([] { return fixed_time; });

  auto result = register_account(t.env, " Дед \"x\" ", "pa\\ss");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, R"({"username":" Дед \"x\" ","uuid":"uuid-1","server":"Aden"})");

  const auto r = only_request();
  const std::string body =
      std::string(R"({"username":" Дед \"x\" ","password":"pa\\ss","pubkey_b64":")") +
      rfc8032_public_b64 + R"(","fingerprint_hash":")" + fixed_fingerprint + "\"}";
  const auto mac =
      request_mac(test::test_request_key_hex, "POST", "/api/auth/register", fixed_time, body);
  ASSERT_TRUE(mac);
  // The whole raw request is compared, which fixes the header order as well. Content-Length counts
  // bytes, not letters: each Cyrillic letter of the name counts as two.
  EXPECT_EQ(r.raw,
            "POST /api/auth/register HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(site.server().port()) +
                "\r\nUser-Agent: QuillmoorLauncher/0.1.24\r\nContent-Type: application/json\r\n"
                "X-Launcher-TS: 1700000000\r\nX-Launcher-Sig: " +
                *mac + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(test::check_launcher_mac(r), std::nullopt);

  EXPECT_EQ(
      read_file(t.profile()),
      "{\n  \"username\": \" Дед \\\"x\\\" \",\n  \"uuid\": \"uuid-1\",\n  \"pubkey_b64\": \"" +
          std::string(rfc8032_public_b64) +
          "\",\n  \"server\": \"Aden\",\n  \"registered_at\": 1700000001\n}");
}

TEST_F(SignInTest, LoginRelinksTheDeviceKeyAndKeepsTheSitesFormOfTheName) {
  site.add_account({"Ivan", "pw", "uuid-7", "old-key", {}});
  auto result = login_account(t.env, "ivan", "pw");
  // The fake site looks names up exactly; answer with another case to show whose form wins.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), R"(server status 401: {"error":"bad credentials"})");

  site.set_interceptor([](const test::RecordedRequest& r) -> std::optional<test::FakeResponse> {
    // The check returns a complaint or nothing, so a value here means that the MAC was wrong.
    if (test::check_launcher_mac(r)) return test::FakeResponse::text(401, "bad mac");
    return test::FakeResponse::text(
        200, R"({"username":"Ivan","uuid":"uuid-7","server":"Aden","extra":1})");
  });
  auto relinked = login_account(t.env, "ivan", "pw");
  ASSERT_TRUE(relinked) << relinked.error();
  // The answer's name replaces the one typed, both here and in the profile, and the unknown
  // `extra` field is dropped.
  EXPECT_EQ(*relinked, R"({"username":"Ivan","uuid":"uuid-7","server":"Aden"})");
  auto stored = formats::deserialize_profile(read_file(t.profile()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->username, "Ivan");
  EXPECT_EQ(site.server().requests().back().target, "/api/auth/relink");

  // Against the site's own handling the relinked key is the launcher's.
  site.set_interceptor(nullptr);
  // The name is now spelled as the site has it, so its own lookup succeeds and "old-key" gives way
  // to this device's key.
  ASSERT_TRUE(login_account(t.env, "Ivan", "pw"));
  auto key = load_or_create_keystore(t.data_dir, t.protection);
  ASSERT_TRUE(key);
  EXPECT_EQ(site.account("Ivan")->pubkey_b64, key->pubkey_b64());
  // `stored` was read after the earlier login, so this also shows that the device key stayed the
  // same from one login to the next.
  EXPECT_EQ(stored->pubkey_b64, key->pubkey_b64());
}

TEST_F(SignInTest, BannedFingerprintAnswersTheChallengeOnRegisterButNotOnLogin) {
  site.ban_fingerprint(fixed_fingerprint, "Устройство заблокировано: обратитесь в поддержку");
  auto reg = register_account(t.env, "a", "b");
  ASSERT_FALSE(reg);
  // Register shows the ban's challenge text by itself, without a status or a prefix.
  EXPECT_EQ(reg.error(), "Устройство заблокировано: обратитесь в поддержку");
  EXPECT_FALSE(std::filesystem::exists(t.profile()));
  // The key store was created before the request all the same.
  EXPECT_TRUE(std::filesystem::exists(t.keystore()));

  const std::string ban = R"({"error":"fingerprint_banned","challenge":"go away"})";
  site.set_interceptor([&](const test::RecordedRequest&) -> std::optional<test::FakeResponse> {
    return test::FakeResponse::text(403, ban);
  });
  auto login = login_account(t.env, "a", "b");
  ASSERT_FALSE(login);
  // Login passes a ban record on like any other 403, with the whole body in the text.
  EXPECT_EQ(login.error(), "server status 403: " + ban);
}

TEST_F(SignInTest, AnswerKindsOfTheAccountRequests) {
  struct Case {
    const char* name;
    test::FakeResponse answer;
    std::string text;  // empty: success
  };
  auto answer = [](int status, std::string body) { return test::FakeResponse::text(status, body); };
  // Columns count from 1: the object without `server` is 27 characters long and the gap is noticed
  // at its closing brace, while the complete one has 40, which puts the stray x at 41. A 201 is as
  // good as a 200, and blanks around the JSON are allowed. A 403 without the ban's fields is
  // reported as a plain status.
  const Case cases[] = {
      {"201 counts as success", answer(201, R"( {"username":"A","uuid":"u","server":"s"} )"), ""},
      {"500 with body", answer(500, "oops"), "server status 500: oops"},
      {"404 empty", answer(404, ""), "server status 404: "},
      {"403 whose body is no ban record", answer(403, R"({"error":"x","reason":"r"})"),
       R"(server status 403: {"error":"x","reason":"r"})"},
      {"403 that is not JSON", answer(403, "<html>Forbidden</html>"),
       "server status 403: <html>Forbidden</html>"},
      {"200 not JSON", answer(200, "hello"),
       "decoding: response: expected value at line 1 column 1"},
      {"204 empty", answer(204, ""),
       "decoding: response: EOF while parsing a value at line 1 column 0"},
      {"200 JSON text", answer(200, R"("x")"),
       "decoding: response: invalid type: string \"x\", expected struct RegisterResponse at line 1 "
       "column 3"},
      {"200 missing field", answer(200, R"({"username":"A","uuid":"u"})"),
       "decoding: response: missing field `server` at line 1 column 27"},
      {"200 trailing data", answer(200, R"({"username":"A","uuid":"u","server":"s"}x)"),
       "decoding: response: trailing characters at line 1 column 41"},
      {"invalid UTF-8 shown with replacement", answer(502, "bad \xFF gateway"),
       "server status 502: bad \xEF\xBF\xBD gateway"},
      {"redirects are not followed",
       [] {
         auto r = test::FakeResponse::text(302, "moved");
         r.headers = {{"Location", "/elsewhere"}};
         return r;
       }(),
       "server status 302: moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A success stores a profile, so it is cleared before each case; otherwise a later failure
    // would seem to have written one.
    std::filesystem::remove(t.profile());
    site.set_interceptor([&](const test::RecordedRequest&) { return std::optional(c.answer); });
    const std::size_t before = site.server().request_count();
    auto result = register_account(t.env, "a", "b");
    // One request per case, whatever the answer. For the redirect this is the proof that its
    // Location was not fetched.
    EXPECT_EQ(site.server().request_count(), before + 1);
    if (c.text.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, R"({"username":"A","uuid":"u","server":"s"})");
      EXPECT_TRUE(std::filesystem::exists(t.profile()));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.text);
      EXPECT_FALSE(std::filesystem::exists(t.profile()));
    }
  }
}

TEST_F(SignInTest, TransportFailures) {
  {
    // Nothing listens on this port, so the connection itself fails. Its number changes from run to
    // run, which is why the text is compared just up to the port.
    testing::TestEnv refused("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()));
    auto result = login_account(refused.env, "a", "b");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("http: could not connect for url (http://127.0.0.1:", 0), 0u)
        << result.error();
  }
  {
    net::ClientOptions quick;
    // Short, so that the stalled answer ends in a timeout soon instead of holding up the test.
    quick.total_timeout = 300ms;
    net::Client client(quick);
    testing::TestEnv slow(site.base_url(), &client);
    test::FakeResponse stall;
    stall.shape = test::FakeResponse::Shape::stall;
    site.set_interceptor([&](const test::RecordedRequest&) { return std::optional(stall); });
    auto result = register_account(slow.env, "a", "b");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "http: operation timed out for url (" + site.base_url() + "/api/auth/register)");
  }
  {
    test::FakeResponse cut =
        test::FakeResponse::text(200, R"({"username":"A","uuid":"u","server":"s"})");
    // The full text would be a valid answer. Cut after five bytes, it has to fail as a read error
    // and must not reach the JSON parser.
    cut.shape = test::FakeResponse::Shape::cut_body;
    cut.cut_after = 5;
    site.set_interceptor([&](const test::RecordedRequest&) { return std::optional(cut); });
    auto result = register_account(t.env, "a", "b");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("http: error reading response body for url (", 0), 0u)
        << result.error();
  }
  // Of the three blocks the last alone signs in through `t`, so this shows that a 200 whose body
  // breaks off stores nothing.
  EXPECT_FALSE(std::filesystem::exists(t.profile()));
}

TEST_F(SignInTest, FailuresBeforeTheRequestSendNothing) {
  {
    testing::TestEnv nokey(site.base_url());
    nokey.env.config.request_key_hex = "";
    auto result = register_account(nokey.env, "a", "b");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "crypto: hmac key hex: expected 64 hexadecimal digits, got 0");
  }
  {
    write_file(t.keystore(), "broken");
    auto result = claim_account(t.env, "a", "t", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "dpapi: CryptUnprotectData failed");
    // A key store that cannot be opened stops the claim and is kept, not replaced by a fresh key.
    EXPECT_EQ(read_file(t.keystore()), "broken");
  }
  {
    testing::TestEnv nodirs(site.base_url());
    nodirs.env.launcher_dirs = []() -> std::expected<LauncherFolders, std::string> {
      return std::unexpected(std::string("no data_dir available"));
    };
    auto result = login_account(nodirs.env, "a", "b");
    ASSERT_FALSE(result);
    // The folder error comes back word for word, without a kind in front such as the `crypto:`
    // above.
    EXPECT_EQ(result.error(), "no data_dir available");
  }
  // The three environments share one site, so a single count covers all of the blocks.
  EXPECT_EQ(site.server().request_count(), 0u);
}

TEST_F(SignInTest, SignInsAtOnceLeaveOneCompleteRecordAndBothAnswer) {
  // Two saves racing over one fixed temporary name once left broken JSON or a missing file.
  t.store_seed(testing::rfc8032_seed());
  // With the seed stored beforehand, neither thread has to create a key, so the two compete over
  // the profile. The long name makes the records differ in length: remains of the longer one
  // behind the shorter would not parse.
  site.add_account({"a-long-account-name-for-a-long-record", "pw", "uuid-long", "k", {}});
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Declared outside the block below, whose end joins both jthreads; the results are read once
    // the threads are done.
    std::expected<std::string, std::string> registered, logged_in;
    {
      std::jthread one(
          [&] { registered = register_account(t.env, "r" + std::to_string(round), "pw"); });
      std::jthread two(
          [&] { logged_in = login_account(t.env, "a-long-account-name-for-a-long-record", "pw"); });
    }
    ASSERT_TRUE(registered) << registered.error();
    ASSERT_TRUE(logged_in) << logged_in.error();
    auto stored = formats::deserialize_profile(read_file(t.profile()));
    ASSERT_TRUE(stored) << stored.error().message;
    // Either save may come last; what counts is that the file holds one of the two records
    // complete.
    EXPECT_TRUE(stored->username == "r" + std::to_string(round) ||
                stored->username == "a-long-account-name-for-a-long-record");
  }
}

TEST_F(SignInTest, ProfileWriteFailureFailsAfterTheSiteAccepted) {
  // A folder with content stands where the profile belongs, so replacing it fails at the very end
  // of the save.
  std::filesystem::create_directories(t.data_dir / "profile.json" / "inside");
  auto result = register_account(t.env, "a", "b");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "io: " + test::system_text(EISDIR, test::windows_access_denied));
  // The account exists on the site although the call failed: the profile is written after the site
  // accepts, and nothing is rolled back. A caller cannot read an error as proof that no account
  // was made.
  EXPECT_TRUE(site.account("a"));
}

TEST_F(SignInTest, ClaimSendsTheLabelAndReplacesTheProfileOnlyOnSuccess) {
  t.store_seed(testing::rfc8032_seed());
  t.store_profile("previous");
  const std::string old_profile = read_file(t.profile());

  site.add_account({"Owner", "pw", "uuid-9", "other-key", std::string("tmp-1")});
  // No label is given here, and the body checked below carries it as an empty string.
  auto refused = claim_account(t.env, "Owner", "wrong", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), R"(server status 401: {"error":"bad temp password"})");
  // A refused claim must leave the earlier profile byte for byte as it was.
  EXPECT_EQ(read_file(t.profile()), old_profile);
  const std::string prefix =
      std::string(R"({"username":"Owner","temp_password":"wrong","pubkey_b64":")") +
      rfc8032_public_b64 + R"(","fingerprint_hash":")" + fixed_fingerprint;
  EXPECT_EQ(site.server().requests().back().body, prefix + R"(","device_label":""})");

  auto claimed = claim_account(t.env, "Owner", "tmp-1", std::string("Ноутбук"));
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(*claimed, R"({"username":"Owner","uuid":"uuid-9","server":"Aden"})");
  const auto r = site.server().requests().back();
  EXPECT_EQ(r.target, "/api/auth/claim");
  EXPECT_EQ(r.body, std::string(R"({"username":"Owner","temp_password":"tmp-1","pubkey_b64":")") +
                        rfc8032_public_b64 + R"(","fingerprint_hash":")" + fixed_fingerprint +
                        R"(","device_label":"Ноутбук"})");
  EXPECT_EQ(test::check_launcher_mac(r), std::nullopt);
  // The account belonged to "other-key"; a successful claim puts this device's key in its place.
  EXPECT_EQ(site.account("Owner")->pubkey_b64, rfc8032_public_b64);
  auto stored = formats::deserialize_profile(read_file(t.profile()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->username, "Owner");

  site.ban_fingerprint(fixed_fingerprint, "banned device", "cheating");
  auto banned = claim_account(t.env, "Owner", "x", std::string());
  ASSERT_FALSE(banned);
  // The temporary password is wrong too, yet the ban is what gets reported. Claim shows its text
  // alone, as register does and login does not.
  EXPECT_EQ(banned.error(), "banned device");
}

TEST_F(SignInTest, StaleTimeStampsAreRefusedByTheSite) {
  // An hour behind the site's pinned clock. The request is still signed and sent, and it is the
  // site that refuses it, with its own 401 text.
  t.env.clock = [] { return fixed_time - 3600; };
  auto result = register_account(t.env, "a", "b");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "server status 401: X-Launcher-TS out of window");
}

}  // namespace
}  // namespace omra::account
