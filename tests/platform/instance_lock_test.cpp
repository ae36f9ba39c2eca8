/*
 * Checks a named lock that lives as a file in a folder and answers one of three states: acquired,
 * held elsewhere or unavailable. The tests take it in this process through `acquire_in` and, where
 * another process matters, ask again from a forked child whose exit code carries the state back. A
 * lock lasts as long as its object, so scopes and `reset` calls decide when the name is freed. The
 * last test covers the choice of folder alone.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace omra::platform {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("omra-lock-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The state another process sees when it asks for the same lock.
  InstanceLockState state_in_child() {
    pid_t pid = ::fork();
    // `_exit` ends the child at once: a plain return would carry on with the parent's tests in a
    // second process.
    if (pid == 0) {
      auto other = InstanceLock::acquire_in(dir_, "Test-Lock");
      ::_exit(static_cast<int>(other.state()));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<InstanceLockState>(WEXITSTATUS(status));
  }

  fs::path dir_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndFreedWhenClosed) {
  {
    // The inner scope ends this object's life before the final check, and its destructor is what
    // frees the name.
    auto lock = InstanceLock::acquire_in(dir_, "Test-Lock");
    ASSERT_EQ(lock.state(), InstanceLockState::acquired);
    EXPECT_TRUE(fs::exists(dir_ / "Test-Lock.lock"));
    EXPECT_EQ(state_in_child(), InstanceLockState::held_elsewhere);
  }
  EXPECT_EQ(state_in_child(), InstanceLockState::acquired);
}

// Every instance that opened the name holds it: when the first ends while a later one still
// runs, the next start must still find the name held.
TEST_F(InstanceLockTest, TheNameStaysHeldWhileAnyHolderRemains) {
  auto first = std::make_unique<InstanceLock>(InstanceLock::acquire_in(dir_, "Test-Lock"));
  ASSERT_EQ(first->state(), InstanceLockState::acquired);
  auto second = std::make_unique<InstanceLock>(InstanceLock::acquire_in(dir_, "Test-Lock"));
  ASSERT_EQ(second->state(), InstanceLockState::held_elsewhere);
  first.reset();
  EXPECT_EQ(state_in_child(), InstanceLockState::held_elsewhere);
  {
    // This one is gone at the closing brace, so `second` is the last holder when it is reset.
    auto third = InstanceLock::acquire_in(dir_, "Test-Lock");
    EXPECT_EQ(third.state(), InstanceLockState::held_elsewhere);
  }
  second.reset();
  EXPECT_EQ(state_in_child(), InstanceLockState::acquired);
}

TEST_F(InstanceLockTest, ChildrenDoNotInheritTheLock) {
  auto lock = InstanceLock::acquire_in(dir_, "Test-Lock");
  ASSERT_EQ(lock.state(), InstanceLockState::acquired);
  // F_GETFD reads the descriptor's own flags. Without close-on-exec a started program would keep
  // the descriptor open after this process ended.
  int flags = ::fcntl(lock.fd(), F_GETFD);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(InstanceLockTest, NoUsableFolderMeansUnavailable) {
  std::ofstream(dir_ / "not-a-folder") << "x";
  auto lock = InstanceLock::acquire_in(dir_ / "not-a-folder", "Test-Lock");
  EXPECT_EQ(lock.state(), InstanceLockState::unavailable);
}

TEST_F(InstanceLockTest, LockFolderFollowsTheRuntimeDirectory) {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // Copied, because `setenv` may invalidate the text that `getenv` pointed to.
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(instance_lock_dir(), dir_);
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "missing").c_str(), 1);
  // A runtime directory that does not exist is passed over for the temporary folder.
  EXPECT_EQ(instance_lock_dir(), fs::temp_directory_path());
  if (old)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace omra::platform
