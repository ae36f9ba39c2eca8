/*
 * Drives the account commands as a window would, by name and JSON arguments through the command
 * table, against a fake site on a local server. The fixture registers the commands on a test
 * environment, and `call` sends one command and waits for its reply. The tests then compare whole
 * replies, the last request the site received and the files left in the data folder. Launcher and
 * site share one fixed clock, which makes the times in the replies exact.
 */
#include "account/account_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "account_test_env.hpp"
#include "json/value.hpp"
#include "runtime/runtime.hpp"
#include "support/awaited_reply.hpp"
#include "support/recording_app_handle.hpp"

namespace omra::account {
namespace {

using testing::fixed_time;
using testing::rfc8032_public_b64;

// The order of the members matters: `site` is built before `t`, which takes its base URL from it,
// and `table` exists before the constructor body registers commands into it.
struct AccountCommandsTest : ::testing::Test {
  test::FakeSite site;
  testing::TestEnv t{site.base_url()};
  shell::CommandTable table;
  runtime::Runtime rt;
  test::RecordingAppHandle handle;

  AccountCommandsTest() {
    site.set_clock([] { return fixed_time; });
    register_account_commands(table, t.env);
  }

  // The command runs as a task on `rt`, so its reply arrives through the sink and `wait` blocks
  // until it is there. `answered` stays in scope until then, as the sink reports to it.
  shell::Reply call(const std::string& name, const std::string& args_json) {
    auto args = json::parse_value(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    test::AwaitedReply answered;
    table.handle(shell::Call{name, std::move(*args), "main", answered.sink()}, handle, rt.tasks());
    return answered.wait(name);
  }
  // Builds a failed reply, so that a test can compare the whole result, failure and text together,
  // in one EXPECT_EQ.
  static shell::Reply error(std::string text) { return std::unexpected(std::move(text)); }
};

// Comparing vectors pins the order of the names as well as the names themselves.
TEST_F(AccountCommandsTest, EveryAccountCommandIsATaskOfTheTable) {
  EXPECT_EQ(table.names(),
            (std::vector<std::string>{"register_account", "login_account", "claim_account",
                                      "issue_temp_password", "upload_skin", "logout", "get_profile",
                                      "get_session"}));
  for (const auto& name : table.names())
    EXPECT_EQ(table.mode(name), shell::CommandTable::Mode::task) << name;
}

TEST_F(AccountCommandsTest, ASessionThroughTheDispatcher) {
  EXPECT_EQ(call("get_profile", "{}"), shell::Reply("null"));
  EXPECT_EQ(call("register_account", R"({"username":"Ivan","password":"pw"})"),
            shell::Reply(R"({"username":"Ivan","uuid":"uuid-1","server":"Aden"})"));
  auto profile = call("get_profile", "{}");
  ASSERT_TRUE(profile);
  // The key store is read back after registering. Its public key must equal the one in the
  // profile, which a newly made key would not.
  auto key = load_or_create_keystore(t.data_dir, t.protection);
  ASSERT_TRUE(key);
  EXPECT_EQ(*profile, R"({"username":"Ivan","uuid":"uuid-1","pubkey_b64":")" + key->pubkey_b64() +
                          R"(","server":"Aden","registered_at":1700000000})");

  // An argument key the command does not know is ignored. The expiry is the fixed time plus 600
  // seconds: 1700000000 + 600 = 1700000600.
  auto issued = call("issue_temp_password", R"({"ignored":1})");
  EXPECT_EQ(
      issued,
      shell::Reply(R"({"username":"Ivan","temp_password":"tmp-uuid-1","expires_at":1700000600})"));

  // Another launcher claims the account with the temporary password.
  testing::TestEnv other(site.base_url());
  // `other` has its own data folder and so its own device key; a different fingerprint completes
  // the second machine.
  other.env.fingerprint = [] { return std::string(64, 'b'); };
  shell::CommandTable other_table;
  register_account_commands(other_table, other.env);
  test::AwaitedReply answered;
  other_table.handle(
      shell::Call{"claim_account",
                  *json::parse_value(R"({"username":"Ivan","tempPassword":"tmp-uuid-1"})"), "main",
                  answered.sink()},
      handle, rt.tasks());
  // The claim returns the same uuid as the registration: the account moves to the new device and
  // is not created again.
  EXPECT_EQ(answered.wait("claim_account"),
            shell::Reply(R"({"username":"Ivan","uuid":"uuid-1","server":"Aden"})"));
  // The body also holds the other launcher's random public key, so only its tail is compared, cut
  // at the last "device_label". No deviceLabel was passed, and an empty one is sent.
  EXPECT_EQ(site.server().requests().back().body.substr(
                site.server().requests().back().body.rfind(",\"device_label\"")),
            R"(,"device_label":""})");
  // The site now knows the other launcher's key only: this launcher's signature is refused.
  EXPECT_EQ(call("issue_temp_password", "{}"),
            error("server status 401: device signature mismatch"));

  // Logging out works although the site has just refused this launcher's key.
  EXPECT_EQ(call("logout", "{}"), shell::Reply("null"));
  EXPECT_EQ(call("get_profile", "{}"), shell::Reply("null"));
  EXPECT_FALSE(std::filesystem::exists(t.keystore()));
  EXPECT_EQ(call("get_session", "{}"), shell::Reply("null"));
}

// Each case fails while the arguments are read, and the text names the argument key as the caller
// wrote it, such as `deviceLabel`.
TEST_F(AccountCommandsTest, ArgumentsAreReadByKeyBeforeTheBodyRuns) {
  struct Case {
    const char* name;
    const char* args;
    std::string text;
  } cases[] = {
      {"login_account", R"({"password":"p"})",
       "invalid args `username` for command `login_account`: command login_account missing "
       "required key username"},
      {"register_account", R"({"username":5,"password":"p"})",
       "invalid args `username` for command `register_account`: invalid type: integer `5`, "
       "expected a string"},
      {"claim_account", R"({"username":"u","tempPassword":"t","deviceLabel":5})",
       "invalid args `deviceLabel` for command `claim_account`: invalid type: integer `5`, "
       "expected a string"},
      {"upload_skin", R"({})",
       "invalid args `pngBytes` for command `upload_skin`: command upload_skin missing required "
       "key pngBytes"},
      {"upload_skin", R"({"pngBytes":[1,256]})",
       "invalid args `pngBytes` for command `upload_skin`: invalid value: integer `256`, expected "
       "u8"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), error(c.text)) << c.args;
  // No request and no key store show that none of the command bodies had started.
  EXPECT_EQ(site.server().request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(t.keystore()));

  // An array of any length is accepted; the size cap comes after.
  std::string big = R"({"pngBytes":[)";
  // 40000 bytes exceed the cap of 32 KB (32768 bytes), so this refusal comes from the command and
  // not from the argument reader.
  for (int i = 0; i < 40000; ++i) big += i ? ",0" : "0";
  big += "]}";
  EXPECT_EQ(call("upload_skin", big), error("PNG слишком большой (>32 КБ)"));
}

// A stored seed makes the public key a known value, so the whole request body can be compared.
// Here the label is an explicit null; the session test above covers a missing one.
TEST_F(AccountCommandsTest, DeviceLabelMissingOrNullIsSentEmpty) {
  t.store_seed(testing::rfc8032_seed());
  site.add_account({"Owner", "pw", "uuid-9", "k", std::string("t1")});
  EXPECT_TRUE(
      call("claim_account", R"({"username":"Owner","tempPassword":"t1","deviceLabel":null})"));
  EXPECT_EQ(site.server().requests().back().body,
            std::string(R"({"username":"Owner","temp_password":"t1","pubkey_b64":")") +
                rfc8032_public_b64 + R"(","fingerprint_hash":")" + testing::fixed_fingerprint +
                R"(","device_label":""})");
}

}  // namespace
}  // namespace omra::account
