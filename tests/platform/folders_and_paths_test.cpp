/*
 * Checks small lookups about the system: the per-user data folder, the running program's path and
 * the text for an errno value. The folder test changes environment variables, which the whole
 * process shares, so guards restore them for the tests that follow.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/executable_path.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_error_text.hpp"

namespace omra::platform {
namespace {

// Copies the value, since a later setenv may invalidate the pointer from getenv. An empty optional
// means the variable was unset, which differs from set but empty. The name is kept as a bare
// pointer and must outlive the guard, as a literal does.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(RoamingAppDataDir, FollowsTheBaseDirectoryRules) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  ::setenv("HOME", "/home/player", 1);
  ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/data/xdg"));
  ::setenv("XDG_DATA_HOME", "relative/place", 1);
  // A relative XDG_DATA_HOME is ignored as if unset, so the HOME fallback applies.
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/home/player/.local/share"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/home/player/.local/share"));
}

TEST(CurrentExecutablePath, NamesThisTestProgram) {
  auto p = current_executable_path();
  ASSERT_TRUE(p.has_value()) << p.error();
  // Tied to the name of the built test binary: renaming it means changing this string.
  EXPECT_EQ(p->filename(), "test_platform");
}

TEST(SystemErrorText, CarriesTheNumber) {
  // ENOTDIR is 20 on Linux; both the wording and the number are expected.
  EXPECT_EQ(errno_text(ENOTDIR), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace omra::platform
