/*
 * Builds a folder in the state an interrupted swap leaves behind, runs the recovery on it and
 * checks three results: the reported outcome, the launcher's content and, outside Windows, its
 * permission bits. Each case starts from its own temporary folder, so the only input is which of
 * the launcher, its backup and the staged file exist. A separate test covers how the launcher's
 * proper name is derived when the program was started through its backup.
 */
#include "updater/swap_recovery.hpp"

#include <gtest/gtest.h>

#include "updater/test_files.hpp"

namespace omra::updater {
namespace {

namespace fs = std::filesystem;

// This is mode 0750, which differs from the 0600 that write_file gives by default, so the two can
// be told apart after recovery.
constexpr auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

// The folder as a swap ended at some moment left it, and what recovery makes of it.
TEST(SwapRecoveryTest, PutsALauncherBackWhereAHalfDoneSwapLeftNone) {
  struct Case {
    const char* name;
    bool launcher, backup, staged;
    SwapRecovery expected;
    const char* launcher_after;  // nullptr: still missing
  };
  const Case cases[] = {
      {"ended between the two moves", false, true, true, SwapRecovery::finished, "new"},
      {"the staged file gone as well", false, true, false, SwapRecovery::rolled_back, "old"},
      {"a launcher in place", true, true, true, SwapRecovery::nothing_to_do, "current"},
      {"no backup to go by", false, false, true, SwapRecovery::nothing_to_do, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder("swap-recovery");
    if (c.launcher) test::write_file(folder / "omra-launcher", "current", executable);
    if (c.backup) test::write_file(folder / "omra-launcher.old", "old", executable);
    // The staged file gets no execute bit here. In the first case the permission check below
    // therefore passes only if recovery gives the new launcher the bits of the backup.
    if (c.staged) test::write_file(folder / "pending-launcher.exe", "new");
    auto recovered = recover_half_done_swap(folder.path(), "omra-launcher", "pending-launcher.exe");
    ASSERT_TRUE(recovered.has_value()) << recovered.error().display();
    EXPECT_EQ(*recovered, c.expected);
    if (!c.launcher_after) {
      EXPECT_FALSE(fs::exists(folder / "omra-launcher"));
      continue;
    }
    EXPECT_EQ(test::read_file(folder / "omra-launcher"), c.launcher_after);
#ifndef _WIN32
    // The finished swap's launcher may be started: it has the backup's permission bits.
    EXPECT_EQ(fs::status(folder / "omra-launcher").permissions(), executable);
#endif
  }
}

TEST(SwapRecoveryTest, ALauncherStartedThroughItsBackupIsMeantToHaveTheNameWithout) {
  EXPECT_EQ(intended_launcher_name("omra-launcher.old"), "omra-launcher");
  EXPECT_EQ(intended_launcher_name("Omra Launcher.exe.old"), "Omra Launcher.exe");
  EXPECT_EQ(intended_launcher_name("omra-launcher"), "omra-launcher");
  // Cutting the suffix off here would leave an empty name, so the name stays whole.
  EXPECT_EQ(intended_launcher_name(".old"), ".old");
}

}  // namespace
}  // namespace omra::updater
