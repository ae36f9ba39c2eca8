// The lock between processes around a file written through a fixed temporary name, the same
// on both systems: two holders never overlap, whether they are two processes or two threads
// of one.
#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "test_folder_fixture.hpp"
#ifndef _WIN32
#include "support/forked_child.hpp"
#endif

namespace omra::platform {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public TestFolderFixture {
 protected:
  FileLockTest() : TestFolderFixture("omra-file-lock-") {}
};

TEST_F(FileLockTest, TheLockFileIsNamedAfterTheTargetAndStaysAfterUse) {
  const fs::path target = dir_ / "profile.json";
  EXPECT_EQ(FileLock::lock_path(target), dir_ / "profile.json.lock");
  EXPECT_EQ(FileLock::lock_path(dir_ / "keystore.bin"), dir_ / "keystore.bin.lock");
  {
    auto lock = FileLock::exclusive(target);
    ASSERT_TRUE(lock) << lock.error().message();
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "profile.json.lock"));
  EXPECT_FALSE(fs::exists(target));
  // Taken again over the file left behind.
  EXPECT_TRUE(FileLock::exclusive(target));
}

TEST_F(FileLockTest, AMissingFolderFails) {
  auto lock = FileLock::exclusive(dir_ / "missing" / "profile.json");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), std::errc::no_such_file_or_directory);
}

// Two locks of one file in one process are two opens of it: the second waits for the first.
TEST_F(FileLockTest, ASecondHolderInTheSameProcessWaitsForTheFirst) {
  const fs::path target = dir_ / "keystore.bin";
  std::optional<FileLock> first;
  {
    auto taken = FileLock::exclusive(target);
    ASSERT_TRUE(taken);
    first.emplace(std::move(*taken));
  }
  std::atomic<bool> second_holds{false};
  std::thread second([&] {
    auto lock = FileLock::exclusive(target);
    if (lock) second_holds = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_holds.load()) << "the second lock was taken while the first was held";
  first.reset();
  second.join();
  EXPECT_TRUE(second_holds.load());
}

#ifndef _WIN32
TEST_F(FileLockTest, AnotherProcessWaitsUntilTheHolderReleases) {
  const fs::path target = dir_ / "profile.json";
  const fs::path go = dir_ / "go";
  // Started before the lock is taken: a child forked while it is held would share the
  // holder's open lock file and so hold the lock itself.
  test::ForkedChild waiter([&] {
    while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return FileLock::exclusive(target) ? 0 : 1;
  });
  ASSERT_TRUE(waiter.started());
  std::optional<FileLock> held;
  {
    auto taken = FileLock::exclusive(target);
    ASSERT_TRUE(taken);
    held.emplace(std::move(*taken));
  }
  std::ofstream(go) << "go";
  EXPECT_FALSE(waiter.wait_for(std::chrono::milliseconds(300)))
      << "another process took the lock while it was held";
  held.reset();
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(20)), std::optional<int>(0));
}
#endif

}  // namespace
}  // namespace omra::platform
