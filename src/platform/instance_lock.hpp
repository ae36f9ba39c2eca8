// A named lock that marks running launchers per user: every instance that opened it holds a
// share of a file lock for as long as its handle lives, and the name "exists" while any holder
// remains. The system releases a holder's share when its process ends, however it ends.
#pragma once

#include <filesystem>
#include <string_view>

namespace omra::platform {

enum class InstanceLockState {
  acquired,        // nobody else held it: this process is the first holder
  held_elsewhere,  // another instance holds it; this one holds a share as well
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
  // Closes the file, which releases this instance's share.
  ~InstanceLock();

  InstanceLockState state() const { return state_; }
  int fd() const { return fd_; }

  // Keeps the file open (and this instance's share held) until the process ends.
  void keep_until_exit();

 private:
  InstanceLock(InstanceLockState state, int fd) : state_(state), fd_(fd) {}
  InstanceLockState state_;
  int fd_;
};

// $XDG_RUNTIME_DIR when it names an existing folder, else the temporary folder.
std::filesystem::path instance_lock_dir();

}  // namespace omra::platform
