// A named lock that marks running launchers per user: every instance that opened it holds a
// share of a file lock for as long as its handle lives, and the name "exists" while any holder
// remains. The system releases a holder's share when its process ends, however it ends.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/file_io.hpp"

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

  // Closing the file (when it goes) releases this instance's share.
  InstanceLock(InstanceLock&& other) noexcept = default;
  InstanceLock& operator=(InstanceLock&& other) noexcept = default;

  InstanceLockState state() const { return state_; }
  int fd() const { return fd_.get(); }

  // Keeps the file open (and this instance's share held) until the process ends.
  void keep_until_exit();

 private:
  InstanceLock(InstanceLockState state, UniqueFd fd) : state_(state), fd_(std::move(fd)) {}
  InstanceLockState state_;
  UniqueFd fd_;
};

// $XDG_RUNTIME_DIR when it names an existing folder, else the temporary folder.
std::filesystem::path instance_lock_dir();

}  // namespace omra::platform
