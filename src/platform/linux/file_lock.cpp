#include "platform/file_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include <utility>

namespace omra::platform {

std::expected<FileLock, std::error_code> FileLock::exclusive(const std::filesystem::path& target) {
  // Not inherited by a started program, which would otherwise go on holding the lock; no
  // symbolic link followed in its place.
  UniqueFd fd(::open(lock_path(target).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(last_system_error());
  // flock belongs to the open file, not to the process: another open of the same file in
  // this process waits as well.
  int r;
  do {
    r = ::flock(fd.get(), LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return std::unexpected(last_system_error());
  return FileLock(std::move(fd));
}

FileLock::FileLock(FileLock&& other) noexcept = default;
FileLock& FileLock::operator=(FileLock&& other) noexcept = default;

// Closing the lock file's only descriptor releases the lock.
FileLock::~FileLock() = default;

}  // namespace omra::platform
