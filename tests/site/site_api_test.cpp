// The site's side of the API as the development site runs it: its request checks, the state
// that outlives a restart, and the community's rules on characters and streams. Requests are
// built here as the launcher builds them and handed to the APIs directly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "account/keystore.hpp"
#include "account/request_signature.hpp"
#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "json/value.hpp"
#include "platform/file_io.hpp"
#include "site/account_api.hpp"
#include "site/community_api.hpp"

namespace omra::site {
namespace {

namespace fs = std::filesystem;

// The request helpers sign with this key and stored_in gives the same one to the API. If the two
// differed, every launcher-signed request would be refused with a MAC mismatch.
constexpr const char* test_key_hex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// Request stamps and the API's clock both start from this value, so a request is 0 s old unless a
// test passes another time, and no result depends on when the tests run.
constexpr std::int64_t fixed_now = 1700000000;
constexpr const char* fingerprint =
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Every seed byte gets the same number and Ed25519 derives the key from the seed alone, so
// device_key(7) is the same device wherever it is built, even after a simulated restart. Different
// numbers stand for different devices.
account::DeviceKey device_key(std::uint8_t fill) {
  crypto::Ed25519Seed seed{};
  seed.fill(fill);
  return account::DeviceKey(seed);
}

// Builds the body that both register and relink take. The values are pasted in without JSON
// escaping, so a user name or password holding a quote or a backslash would break the JSON.
std::string account_body(const std::string& user, const std::string& password,
                         const account::DeviceKey& key) {
  return R"({"username":")" + user + R"(","password":")" + password + R"(","pubkey_b64":")" +
         key.pubkey_b64() + R"(","fingerprint_hash":")" + fingerprint + R"("})";
}

// Signs exactly the path, time and body it is given. A test that needs a bad request changes the
// result afterwards, which leaves the MAC standing for the old content.
Request launcher_signed(const std::string& path, std::string body, std::int64_t ts = fixed_now) {
  Request r;
  r.method = "POST";
  r.target = path;
  // The MAC has to be computed while body still holds its text, before the move below.
  // X-Launcher-Sig must stay the last header, because one test drops it with pop_back.
  r.headers = {{"Content-Type", "application/json"},
               {"X-Launcher-TS", std::to_string(ts)},
               {"X-Launcher-Sig", *account::request_mac(test_key_hex, "POST", path, ts, body)}};
  r.body = std::move(body);
  return r;
}

// Builds a request signed by a device key. The user name and the key are separate arguments, so a
// test can pair a user with a key that is not bound to that account.
Request device_signed(const std::string& method, const std::string& target, std::string body,
                      const std::string& user, const account::DeviceKey& key,
                      std::int64_t ts = fixed_now) {
  Request r;
  r.method = method;
  r.target = target;
  // The signature covers the path without its query: "/api/pm/stream?server=1" is signed as
  // "/api/pm/stream", while the target keeps the whole text. Without a '?' find gives npos and
  // substr returns the full target.
  const std::string path = target.substr(0, target.find('?'));
  if (!body.empty()) r.headers.push_back({"Content-Type", "application/json"});
  r.headers.push_back({"X-User", user});
  r.headers.push_back({"X-TS", std::to_string(ts)});
  // An empty body is signed as an empty string. The body is moved only after this line, since
  // moving it earlier would sign the wrong text.
  r.headers.push_back({"X-Sig", account::sign_with_device_key(key, method, path, ts, body)});
  r.body = std::move(body);
  return r;
}

// The process id and the test's name keep parallel test processes apart. Build it only while a
// test is running: current_test_info() is null outside one.
struct TempFolder {
  fs::path path =
      fs::temp_directory_path() / ("omra-site-test-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempFolder() {
    // A run that ended without its destructor may have left a folder of the same name, and its
    // state files would otherwise be loaded as this test's own.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
};

// The fixtures pass an empty path and never call load(). The AccountState tests pass a real file,
// and a restart is played by building a second API from the same options.
AccountApi::Options stored_in(const fs::path& file) {
  AccountApi::Options o;
  o.key_hex = test_key_hex;
  o.state_file = file;
  o.random_secrets = true;
  return o;
}

// GoogleTest builds a new fixture for each test, so "ivan" can be registered with 201 in each of
// them without meeting an account from another test.
struct AccountChecks : ::testing::Test {
  AccountApi api{stored_in({})};
  account::DeviceKey key = device_key(7);
  AccountChecks() {
    api.set_clock([] { return fixed_now; });
  }
};

// Each case spoils one property of an otherwise valid registration. The exact reason text is
// compared as well as the 401, so a case cannot pass because a different check refused it.
TEST_F(AccountChecks, RefusesEveryRequestWhoseSignatureDoesNotCoverWhatArrived) {
  const std::string path = "/api/auth/register";
  const std::string body = account_body("ivan", "pw", key);
  struct Case {
    const char* what;
    Request request;
    const char* reason;
  };
  Request body_changed = launcher_signed(path, body);
  // The body starts with {"username", so index 2 is the 'u'. The JSON stays well formed and keeps
  // its length; only the MAC can tell the difference.
  body_changed.body[2] = 'U';
  Request wrong_path = launcher_signed("/api/auth/relink", body);
  wrong_path.target = path;
  Request upper_hex = launcher_signed(path, body);
  // Upper-case digits spell the same number, so this case checks that the spelling itself is
  // refused before any comparison. The cast matters because toupper is undefined for negative char
  // values.
  for (auto& [name, value] : upper_hex.headers)
    if (name == "X-Launcher-Sig")
      for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Request no_sig = launcher_signed(path, body);
  // Removes the signature and leaves X-Launcher-TS in place, so one missing header of the pair is
  // enough for the refusal.
  no_sig.headers.pop_back();
  const Case cases[] = {
      {"body changed after signing", body_changed, "launcher MAC mismatch"},
      {"signed for another path", wrong_path, "launcher MAC mismatch"},
      {"MAC in upper case", upper_hex, "X-Launcher-Sig is not 64 lowercase hexadecimal digits"},
      {"MAC header missing", no_sig, "launcher signature headers missing"},
      {"time stamp too old", launcher_signed(path, body, fixed_now - 301),
       "X-Launcher-TS out of window"},
      {"time stamp ahead", launcher_signed(path, body, fixed_now + 301),
       "X-Launcher-TS out of window"},
  };
  for (const Case& c : cases) {
    auto answer = api.handle(c.request);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(answer->status, 401) << c.what;
    EXPECT_EQ(answer->body, c.reason) << c.what;
  }
  // A refused request must leave no trace. A leftover "ivan" would also turn the 201 expected
  // below into a 409.
  EXPECT_EQ(api.account_count(), 0u);

  // Exactly 300 s old is still accepted while 301 s was refused above, so the limit belongs to the
  // window.
  auto good = api.handle(launcher_signed(path, body, fixed_now - 300));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 201) << good->body;
}

// Follows one account through two bindings: registration binds key 7, relink binds key 9, and the
// same call is tried with each key before and after the change.
TEST_F(AccountChecks, DeviceSignedCallsNeedTheKeyBoundLast) {
  ASSERT_EQ(
      api.handle(launcher_signed("/api/auth/register", account_body("ivan", "pw", key)))->status,
      201);
  const std::string nonce = R"({"nonce":"issue-temp-password"})";
  const account::DeviceKey other = device_key(9);

  // The signature is correct for key 9 and the request is well formed. It fails only because
  // ivan's account holds key 7.
  EXPECT_EQ(api.handle(device_signed("POST", "/api/auth/issue-temp-password", nonce, "ivan", other))
                ->body,
            "device signature mismatch");
  // No "olga" is registered in this fixture, so the name is refused whichever key signed.
  EXPECT_EQ(
      api.handle(device_signed("POST", "/api/auth/issue-temp-password", nonce, "olga", key))->body,
      "unknown user");

  // Signing in again from another device moves the binding: the old key is refused after it.
  ASSERT_EQ(
      api.handle(launcher_signed("/api/auth/relink", account_body("ivan", "pw", other)))->status,
      200);
  EXPECT_EQ(api.handle(device_signed("POST", "/api/auth/issue-temp-password", nonce, "ivan", key))
                ->status,
            401);
  auto issued =
      api.handle(device_signed("POST", "/api/auth/issue-temp-password", nonce, "ivan", other));
  EXPECT_EQ(issued->status, 200) << issued->body;
}

// A login carries two signatures: X-Sig over the request and sig_b64 over the nonce. The test
// varies only the inner one, to show that a valid outer signature does not stand in for it.
TEST_F(AccountChecks, JoinTicketNeedsTheNonceSignedByTheBoundKey) {
  ASSERT_EQ(
      api.handle(launcher_signed("/api/auth/register", account_body("ivan", "pw", key)))->status,
      201);
  auto challenge = api.handle(
      device_signed("POST", "/api/auth/challenge", R"({"username":"ivan"})", "ivan", key));
  ASSERT_EQ(challenge->status, 200) << challenge->body;
  auto value = json::parse_value(challenge->body);
  const std::string nonce = value->find("nonce_b64")->as_string();

  // Signs the text "login:" followed by the nonce in its base64 form, not the decoded bytes. The
  // nonce is captured by reference and is the one from the first challenge.
  auto login_body = [&](const account::DeviceKey& signer) {
    auto sig = crypto::ed25519_sign(signer.seed(), "login:" + nonce);
    return R"({"username":"ivan","nonce_b64":")" + nonce + R"(","sig_b64":")" +
           crypto::base64_encode(std::span<const std::uint8_t>(sig.data(), sig.size())) + R"("})";
  };
  // Key 7 signs the request and key 9 the nonce, so the 401 comes from the nonce's signature.
  auto forged =
      api.handle(device_signed("POST", "/api/auth/login", login_body(device_key(9)), "ivan", key));
  EXPECT_EQ(forged->status, 401);
  // The nonce was spent by the failed try: a right answer afterwards is refused too.
  auto late = api.handle(device_signed("POST", "/api/auth/login", login_body(key), "ivan", key));
  EXPECT_EQ(late->status, 401);

  // A failed try spends the nonce but does not lock the account: a new challenge gives a nonce
  // that works.
  challenge = api.handle(
      device_signed("POST", "/api/auth/challenge", R"({"username":"ivan"})", "ivan", key));
  const std::string fresh = json::parse_value(challenge->body)->find("nonce_b64")->as_string();
  // Built by hand because login_body would sign the first nonce, which is already spent.
  auto sig = crypto::ed25519_sign(key.seed(), "login:" + fresh);
  const std::string body =
      R"({"username":"ivan","nonce_b64":")" + fresh + R"(","sig_b64":")" +
      crypto::base64_encode(std::span<const std::uint8_t>(sig.data(), sig.size())) + R"("})";
  auto ticket = api.handle(device_signed("POST", "/api/auth/login", body, "ivan", key));
  ASSERT_EQ(ticket->status, 200) << ticket->body;
  EXPECT_NE(json::parse_value(ticket->body)->find("ticket"), nullptr);
}

TEST(AccountState, AccountsAndTemporaryPasswordsSurviveARestartAsHashesOnly) {
  TempFolder folder;
  const fs::path file = folder.path / "accounts.json";
  const account::DeviceKey key = device_key(7);
  // Declared outside the block because the password is needed after the first API is destroyed. It
  // is claimed from the second one, which knows it only through the file.
  std::string temp;
  {
    AccountApi api(stored_in(file));
    api.set_clock([] { return fixed_now; });
    // The folder is empty at this point, so this also shows that a missing state file counts as a
    // successful load.
    ASSERT_TRUE(api.load());
    ASSERT_EQ(api.handle(launcher_signed("/api/auth/register", account_body("ivan", "s3cret", key)))
                  ->status,
              201);
    auto issued = api.handle(device_signed("POST", "/api/auth/issue-temp-password",
                                           R"({"nonce":"issue-temp-password"})", "ivan", key));
    ASSERT_EQ(issued->status, 200);
    temp = json::parse_value(issued->body)->find("temp_password")->as_string();
  }
  auto stored = platform::read_small_file(file);
  ASSERT_TRUE(stored);
  // Searches the raw file for the plain passwords. An empty temp would be found at position 0 and
  // fail the check, so it cannot pass by accident.
  EXPECT_EQ(stored->find("s3cret"), std::string::npos);
  EXPECT_EQ(stored->find(temp), std::string::npos);

  AccountApi again(stored_in(file));
  // The restarted site runs 60 s later, and the requests below carry the same shifted stamp. The
  // temporary password must still be valid after that minute.
  again.set_clock([] { return fixed_now + 60; });
  ASSERT_TRUE(again.load());
  const account::DeviceKey other = device_key(9);
  // The three statuses that follow show what was loaded: 401 means the password is still checked,
  // 409 that the name is still taken, and 200 that the temporary password is still accepted.
  EXPECT_EQ(again
                .handle(launcher_signed("/api/auth/relink", account_body("ivan", "wrong", other),
                                        fixed_now + 60))
                ->status,
            401);
  EXPECT_EQ(again
                .handle(launcher_signed("/api/auth/register", account_body("ivan", "x", other),
                                        fixed_now + 60))
                ->status,
            409);
  const std::string claim = R"({"username":"ivan","temp_password":")" + temp +
                            R"(","pubkey_b64":")" + other.pubkey_b64() +
                            R"(","fingerprint_hash":")" + fingerprint + R"(","device_label":"pc"})";
  EXPECT_EQ(again.handle(launcher_signed("/api/auth/claim", claim, fixed_now + 60))->status, 200);
  // A temporary password serves once.
  EXPECT_EQ(again.handle(launcher_signed("/api/auth/claim", claim, fixed_now + 60))->status, 401);
  // Claiming with the temporary password left the account's own password in force, so ivan can
  // bind key 7 again.
  EXPECT_EQ(again
                .handle(launcher_signed("/api/auth/relink", account_body("ivan", "s3cret", key),
                                        fixed_now + 60))
                ->status,
            200);
}

// A damaged file must make load() fail with the file's name in the error and leave its bytes
// alone, so that the accounts in it can still be repaired by hand.
TEST(AccountState, AnUnreadableStateFileIsReportedNotReplaced) {
  TempFolder folder;
  const fs::path file = folder.path / "accounts.json";
  ASSERT_TRUE(platform::write_file_atomically(file, "{\"accounts\":[{\"username\":"));
  AccountApi api(stored_in(file));
  auto loaded = api.load();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("accounts.json"), std::string::npos) << loaded.error();
  EXPECT_EQ(*platform::read_small_file(file), "{\"accounts\":[{\"username\":");
}

// Two registered users share one AccountApi, and each test builds its own CommunityApi on top of
// it. The folder is declared first so that it is destroyed last, after everything that may use
// files in it.
struct Community : ::testing::Test {
  TempFolder folder;
  AccountApi accounts{stored_in({})};
  account::DeviceKey ivan = device_key(7);
  account::DeviceKey olga = device_key(8);
  Community() {
    accounts.set_clock([] { return fixed_now; });
    accounts.handle(launcher_signed("/api/auth/register", account_body("ivan", "pw", ivan)));
    accounts.handle(launcher_signed("/api/auth/register", account_body("olga", "pw", olga)));
  }
  // Every call names the same file, which is what lets a second CommunityApi pick up the messages
  // of the first.
  CommunityApi::Options options() {
    CommunityApi::Options o;
    o.state_file = folder.path / "community.json";
    return o;
  }
};

TEST_F(Community, PostsOnlyForOwnCharactersAndStreamsThemToTheRightReaders) {
  CommunityApi api(accounts, options());
  auto send = [&](const char* path, std::string body, const std::string& user,
                  const account::DeviceKey& key) {
    return api.handle(device_signed("POST", path, std::move(body), user, key))->status;
  };
  // The sends go through the refusals first: a sender owned by another account gives 403, an
  // unknown recipient 404, an empty message 400. None of these may show up in the streams read
  // later.
  EXPECT_EQ(
      send("/api/pm/send", R"({"from_char":"olga","message":"hi","server":1,"to_char":"ivan"})",
           "ivan", ivan),
      403);
  EXPECT_EQ(
      send("/api/pm/send", R"({"from_char":"ivan","message":"hi","server":1,"to_char":"nobody"})",
           "ivan", ivan),
      404);
  EXPECT_EQ(send("/api/pm/send", R"({"from_char":"ivan","message":"","server":1,"to_char":"olga"})",
                 "ivan", ivan),
            400);
  EXPECT_EQ(send("/api/pm/send",
                 R"({"from_char":"ivan","message":"for olga","server":1,"to_char":"olga"})", "ivan",
                 ivan),
            200);
  EXPECT_EQ(
      send("/api/chat/send", R"({"char":"ivanMage","message":"to all","server":1})", "ivan", ivan),
      200);

  // Olga's private stream carries the message to her; the per-server chat needs no account
  // and labels a line from the launcher with its mark.
  auto pm = api.handle(device_signed("GET", "/api/pm/stream?server=1", "", "olga", olga));
  ASSERT_EQ(pm->shape, Response::Shape::events);
  auto first = pm->live_events();
  ASSERT_TRUE(first);
  EXPECT_NE(first->find(R"("msg":"for olga")"), std::string::npos) << *first;
  // Each event is handed out once, so a second call with nothing new returns no value.
  EXPECT_FALSE(pm->live_events());

  // Built by hand because device_signed would add the user and signature headers, and this request
  // must have none.
  Request unsigned_chat;
  unsigned_chat.method = "GET";
  unsigned_chat.target = "/api/chat/stream?server=1";
  auto chat = api.handle(unsigned_chat);
  auto line = chat->live_events();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(R"("char":"[AFK] ivanMage")"), std::string::npos) << *line;
  // A server-sent event is a "data: " line closed by an empty line; without the second newline a
  // reader would keep waiting for the event's end.
  EXPECT_TRUE(line->starts_with("data: {") && line->ends_with("}\n\n")) << *line;

  // A reader on server 2 sees neither.
  auto other_server = api.handle(device_signed("GET", "/api/pm/stream?server=2", "", "olga", olga));
  EXPECT_FALSE(other_server->live_events());
  // A message posted while a stream is open reaches it.
  EXPECT_EQ(send("/api/pm/send",
                 R"({"from_char":"ivan","message":"later","server":1,"to_char":"olgaMage"})",
                 "ivan", ivan),
            200);
  // This is the stream opened before the message was sent. The message goes to olgaMage and the
  // earlier one to olga, so one stream serves both characters of the account.
  auto later = pm->live_events();
  ASSERT_TRUE(later);
  EXPECT_NE(later->find(R"("msg":"later")"), std::string::npos);
}

TEST_F(Community, PlayersShowInGameInTheLauncherOrOffline) {
  // The accounts object belongs to the fixture and outlives this function's locals, so its clock
  // holds a shared copy. Capturing a local by reference would leave the clock dangling.
  auto now = std::make_shared<std::int64_t>(fixed_now);
  accounts.set_clock([now] { return *now; });
  accounts.handle(launcher_signed("/api/auth/register", account_body("petr", "pw", device_key(9))));
  CommunityApi api(accounts, options());
  // Asks as ivan with the current *now as the stamp. With fixed_now the request would fall out of
  // the 300 s window once the clock has moved on by 3691 s.
  auto statuses = [&] {
    auto answer = api.handle(device_signed("GET", "/api/players?server=1", "", "ivan", ivan, *now));
    EXPECT_EQ(answer->status, 200) << answer->body;
    // The parsed answer needs a name: a range-for over a member of a temporary reads it after
    // it is destroyed.
    const auto parsed = json::parse_value(answer->body);
    // The map sorts by name, so the comparison below ignores the order of the answer yet still
    // notices a missing or an extra player.
    std::map<std::string, std::string> out;
    for (const auto& p : parsed->find("players")->as_array())
      out[p.find("name")->as_string()] = p.find("status")->as_string();
    return out;
  };
  ASSERT_EQ(api.handle(device_signed("POST", "/api/presence/ping", "", "ivan", ivan, *now))->status,
            200);
  // Olga takes a join ticket: her game is about to run.
  auto challenge = accounts.handle(
      device_signed("POST", "/api/auth/challenge", R"({"username":"olga"})", "olga", olga, *now));
  ASSERT_EQ(challenge->status, 200) << challenge->body;
  const std::string nonce = json::parse_value(challenge->body)->find("nonce_b64")->as_string();
  auto sig = crypto::ed25519_sign(olga.seed(), "login:" + nonce);
  const std::string login =
      R"({"username":"olga","nonce_b64":")" + nonce + R"(","sig_b64":")" +
      crypto::base64_encode(std::span<const std::uint8_t>(sig.data(), sig.size())) + R"("})";
  ASSERT_EQ(
      accounts.handle(device_signed("POST", "/api/auth/login", login, "olga", olga, *now))->status,
      200);

  using Statuses = std::map<std::string, std::string>;
  EXPECT_EQ(statuses(), (Statuses{{"ivan", "launcher"},
                                  {"ivanMage", "launcher"},
                                  {"olga", "ingame"},
                                  {"olgaMage", "ingame"},
                                  {"petr", "offline"},
                                  {"petrMage", "offline"}}));
  // The launcher's mark lasts 90 s after a ping, the game's as long as its ticket.
  *now += 91;
  // 91 s is just past the 90 s mark. A player missing from the answer would read as an empty
  // string here and fail too.
  EXPECT_EQ(statuses()["ivan"], "offline");
  EXPECT_EQ(statuses()["olga"], "ingame");
  *now += 3600;
  // The ticket is now 91 + 3600 = 3691 s old. Together with the line above, this puts its life at
  // 91 s or more and below 3691 s.
  EXPECT_EQ(statuses()["olga"], "offline");
}

TEST_F(Community, MessagesSurviveARestart) {
  {
    CommunityApi api(accounts, options());
    ASSERT_TRUE(api.load());
    auto sent = api.handle(device_signed("POST", "/api/clan/send",
                                         R"({"character":"ivan","message":"gather","server":2})",
                                         "ivan", ivan));
    ASSERT_EQ(sent->status, 200) << sent->body;
  }
  // The first API is gone by now, so the message can come only from the state file. The accounts
  // object was not restarted, so both users keep their keys.
  CommunityApi again(accounts, options());
  ASSERT_TRUE(again.load());
  auto feed = again.handle(
      device_signed("GET", "/api/clan/feed?server=2&character=olgaMage", "", "olga", olga));
  ASSERT_EQ(feed->status, 200) << feed->body;
  EXPECT_NE(feed->body.find(R"("msg":"gather")"), std::string::npos) << feed->body;
  // Ids go on after the restart instead of starting again.
  auto next = again.handle(device_signed(
      "POST", "/api/clan/send", R"({"character":"olga","message":"ok","server":2})", "olga", olga));
  // ivan's message took id 1 before the restart, so the next must get 2. A counter starting over
  // would give two messages the same id.
  EXPECT_NE(next->body.find(R"("id":2)"), std::string::npos) << next->body;
}

}  // namespace
}  // namespace omra::site
