// A named lock that marks running launchers per user: every instance that opened it holds a
// share of a file lock for as long as its handle lives, and the name "exists" while any holder
// remains. The system releases a holder's share when its process ends, however it ends. On
// Windows the lock is the named mutex of that name in the session's namespace: "exists" is
// the system's answer that the mutex existed before this open (ERROR_ALREADY_EXISTS).
#pragma once

#include <filesystem>
#include <memory>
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
  // Takes the lock named `name` in `instance_lock_dir()` (on Windows, the mutex of that name).
  static InstanceLock acquire(std::string_view name);
#ifndef _WIN32
  static InstanceLock acquire_in(const std::filesystem::path& dir, std::string_view name);
#endif

  // Closing the file (when it goes) releases this instance's share.
  InstanceLock(InstanceLock&& other) noexcept = default;
  InstanceLock& operator=(InstanceLock&& other) noexcept = default;

  InstanceLockState state() const { return state_; }

  // Keeps the file open (and this instance's share held) until the process ends.
  void keep_until_exit();

#ifdef _WIN32
  // The mutex handle; null when unavailable.
  void* handle() const { return handle_.get(); }

 private:
  struct CloseHandle {
    void operator()(void* handle) const;
  };
  using Handle = std::unique_ptr<void, CloseHandle>;
  InstanceLock(InstanceLockState state, Handle handle)
      : state_(state), handle_(std::move(handle)) {}
  InstanceLockState state_;
  Handle handle_;
#else
  int fd() const { return fd_.get(); }

 private:
  InstanceLock(InstanceLockState state, UniqueFd fd) : state_(state), fd_(std::move(fd)) {}
  InstanceLockState state_;
  UniqueFd fd_;
#endif
};

#ifndef _WIN32
// $XDG_RUNTIME_DIR when it names an existing folder, else the temporary folder.
std::filesystem::path instance_lock_dir();
#endif

}  // namespace omra::platform
