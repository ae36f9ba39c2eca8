#include "platform/instance_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace omra::platform {

std::filesystem::path instance_lock_dir() {
  std::error_code ec;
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

namespace {

// Open-file-description locks on the first byte: owned by this open file, not by the process,
// so a conflicting lock taken through another open of the file (in this process or another)
// is refused, and replacing our own write lock by a read lock is atomic.
int set_lock(int fd, short type, int command) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  int r;
  do {
    r = ::fcntl(fd, command, &lock);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

InstanceLock InstanceLock::acquire_in(const std::filesystem::path& dir, std::string_view name) {
  auto path = dir / (std::string(name) + ".lock");
  // Not inherited by the game or any other child, which would otherwise keep holding it
  // after the launcher has ended; no symbolic link followed in a shared temporary folder.
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) return InstanceLock(InstanceLockState::unavailable, UniqueFd());
  const int fd = file.get();
  // Every launcher holds a read lock for as long as it runs, so the name exists while any of
  // them is alive, not only the first: a write lock can be had only when nobody holds one.
  if (set_lock(fd, F_WRLCK, F_OFD_SETLK) == 0) {
    if (set_lock(fd, F_RDLCK, F_OFD_SETLK) != 0)
      return InstanceLock(InstanceLockState::unavailable, UniqueFd());
    return InstanceLock(InstanceLockState::acquired, std::move(file));
  }
  if (errno != EAGAIN && errno != EACCES) {
    return InstanceLock(InstanceLockState::unavailable, std::move(file));
  }
  // The only write lock anyone holds is the moment between another start's test and its own
  // read lock, so this wait is short. Should it fail, this process simply does not count as
  // a holder; the others still do.
  (void)set_lock(fd, F_RDLCK, F_OFD_SETLKW);
  return InstanceLock(InstanceLockState::held_elsewhere, std::move(file));
}

void InstanceLock::keep_until_exit() { (void)fd_.release(); }

}  // namespace omra::platform
