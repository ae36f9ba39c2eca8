/*
 * Tests logout and the reading of the stored profile and session directly on an environment,
 * without the command table. Each test puts files into a fresh data folder, calls one function and
 * checks the returned JSON text or error, and for logout also which files remain. A missing file
 * reads as the text "null", while a damaged one is an error.
 */
#include "account/account_reading.hpp"

#include <gtest/gtest.h>

#include "account_test_env.hpp"
#include "support/system_text.hpp"

namespace omra::account {
namespace {

using testing::write_file;

// No fake site is started, so everything here has to work without a server's answer.
struct AccountReadingTest : ::testing::Test {
  testing::TestEnv t{"http://127.0.0.1:9"};
};

// The four cases are every mix of the two files being there or not. Each logs out twice, and the
// second pass finds nothing to delete yet must still answer "null".
TEST_F(AccountReadingTest, LogoutRemovesTheProfileThenTheKeyAndIsRepeatable) {
  struct Case {
    bool profile;
    bool key;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    if (c.profile) t.store_profile("a");
    if (c.key) {
      ASSERT_TRUE(load_or_create_keystore(t.data_dir, t.protection));
    }
    // A file that logout does not own has to survive it. Writing it also creates the data folder
    // in the case where neither of the other files was made.
    write_file(t.data_dir / "settings.json", "{}");
    for (int i = 0; i < 2; ++i) {
      auto result = logout(t.env);
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, "null");
    }
    EXPECT_FALSE(std::filesystem::exists(t.profile()));
    EXPECT_FALSE(std::filesystem::exists(t.keystore()));
    EXPECT_TRUE(std::filesystem::exists(t.data_dir / "settings.json"));
  }
}

TEST_F(AccountReadingTest, LogoutStopsWhenTheProfileCannotBeRemoved) {
  // A non-empty folder in the profile's place cannot be removed as a file.
  write_file(t.profile() / "inner", "x");
  ASSERT_TRUE(load_or_create_keystore(t.data_dir, t.protection));
  auto result = logout(t.env);
  ASSERT_FALSE(result);
  // `rfind` with position 0 tests for a prefix, so whatever follows the system's text is left
  // open.
  EXPECT_EQ(
      result.error().rfind("io: " + test::system_text(ENOTEMPTY, test::windows_access_denied), 0),
      0u)
      << result.error();
  // The profile goes first, so a failure there leaves the key in place.
  EXPECT_TRUE(std::filesystem::exists(t.keystore()));
}

// The folder error comes back word for word, without the "io: " that a failed removal carries.
TEST_F(AccountReadingTest, LogoutDeletesNothingWhenTheFoldersAreUnknown) {
  t.env.launcher_dirs = []() -> std::expected<LauncherFolders, std::string> {
    return std::unexpected(std::string("no data_dir available"));
  };
  auto result = logout(t.env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no data_dir available");
}

// With the old key file deleted, the second call has to create a key, and the public keys must
// differ.
TEST_F(AccountReadingTest, AfterLogoutTheNextKeyIsNew) {
  auto first = load_or_create_keystore(t.data_dir, t.protection);
  ASSERT_TRUE(first);
  ASSERT_TRUE(logout(t.env));
  auto profile = get_profile(t.env);
  ASSERT_TRUE(profile);
  EXPECT_EQ(*profile, "null");
  auto second = load_or_create_keystore(t.data_dir, t.protection);
  ASSERT_TRUE(second);
  EXPECT_NE(first->pubkey_b64(), second->pubkey_b64());
}

TEST_F(AccountReadingTest, GetProfile) {
  auto none = get_profile(t.env);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "null");

  // Keys in another order and an unknown "x" are accepted; the answer has a fixed order and drops
  // "x". A negative time is kept.
  write_file(
      t.profile(),
      R"({"registered_at":-7,"server":"S","x":[],"pubkey_b64":"K","uuid":"U","username":"Дед"})");
  auto some = get_profile(t.env);
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(*some,
            R"({"username":"Дед","uuid":"U","pubkey_b64":"K","server":"S","registered_at":-7})");

  // The "n" starts the word null, so the reader fails at the "o", which is column 2.
  write_file(t.profile(), "not json");
  auto bad = get_profile(t.env);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "json: expected ident at line 1 column 2");
}

TEST_F(AccountReadingTest, GetSession) {
  // The same path that the test environment's `launcher_dirs` names as the session file.
  const auto session = t.data_dir / "session.json";
  auto none = get_session(t.env);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "null");

  write_file(session,
             R"( {"expires_at":9,"extra":"x","issued_at":-1,"session_token":"t","nickname":"n"} )");
  auto some = get_session(t.env);
  ASSERT_TRUE(some) << some.error();
  EXPECT_EQ(*some, R"({"nickname":"n","session_token":"t","issued_at":-1,"expires_at":9})");

  // Unlike the profile's, these errors carry no "json: " prefix. Columns count from 1: the missing
  // field is reported at the closing brace, column 50, and the trailing "x" at column 67, after
  // the brace at 65 and a blank.
  struct Case {
    std::string content;
    std::string text;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"nickname":"n","session_token":"t","issued_at":1})",
       "missing field `expires_at` at line 1 column 50"},
      {R"({"nickname":"n","session_token":"t","issued_at":1,"expires_at":2} x)",
       "trailing characters at line 1 column 67"},
      {"\xFF", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(session, c.content);
    auto bad = get_session(t.env);
    ASSERT_FALSE(bad) << c.content;
    EXPECT_EQ(bad.error(), c.text);
  }
}

}  // namespace
}  // namespace omra::account
