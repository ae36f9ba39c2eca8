/*
 * Opens a file named after the lock, tries an exclusive flock on it without waiting, and carries
 * the outcome and the descriptor in the returned object. The lock belongs to the open file, so it
 * lasts until the descriptor is closed: a move hands the descriptor on, and the destructor closes
 * it.
 */
#include "platform/instance_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace omra::platform {

std::filesystem::path instance_lock_dir() {
  std::error_code ec;
  // A relative value is passed over, since it would name another folder from each working
  // directory.
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') {
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return "/tmp";
  return tmp;
}

InstanceLock InstanceLock::acquire(std::string_view name) {
  return acquire_in(instance_lock_dir(), name);
}

InstanceLock InstanceLock::acquire_in(const std::filesystem::path& dir, std::string_view name) {
  auto path = dir / (std::string(name) + ".lock");
  // Not inherited by the game or any other child, which would otherwise keep holding it
  // after the launcher has ended; no symbolic link followed in a shared temporary folder.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock(InstanceLockState::unavailable, -1);
  int r;
  do {
    // LOCK_NB makes a second instance get its answer at once instead of waiting for the first to
    // end.
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return InstanceLock(InstanceLockState::acquired, fd);
  auto state =
      errno == EWOULDBLOCK ? InstanceLockState::held_elsewhere : InstanceLockState::unavailable;
  return InstanceLock(state, fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : state_(other.state_), fd_(other.fd_) {
  other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    state_ = other.state_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Forgetting the number without closing it leaves the file open, so the destructor has nothing to
// release.
void InstanceLock::keep_until_exit() { fd_ = -1; }

}  // namespace omra::platform
