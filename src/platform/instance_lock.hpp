// A named lock that marks one running launcher per user: a file lock held as long as the
// process lives and released by the system when it ends, however it ends.
#pragma once

#include <filesystem>
#include <string_view>

namespace omra::platform {

enum class InstanceLockState {
  acquired,        // this process is the first holder
  held_elsewhere,  // another process holds it
  unavailable,     // the lock file could not be opened or locked at all
};

class InstanceLock {
 public:
  // Takes the lock named `name` in `instance_lock_dir()`.
  static InstanceLock acquire(std::string_view name);
  static InstanceLock acquire_in(const std::filesystem::path& dir, std::string_view name);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  // Closes the file, which releases the lock when it was acquired.
  ~InstanceLock();

  InstanceLockState state() const { return state_; }
  int fd() const { return fd_; }

  // Keeps the file open (and the lock held) until the process ends.
  void keep_until_exit();

 private:
  InstanceLock(InstanceLockState state, int fd) : state_(state), fd_(fd) {}
  InstanceLockState state_;
  int fd_;
};

// $XDG_RUNTIME_DIR when it names an existing folder, else the temporary folder.
std::filesystem::path instance_lock_dir();

}  // namespace omra::platform
