/*
 * Replaces a file by filling a temporary beside it, flushing, closing and renaming it onto the
 * path; a failure before the rename succeeds removes the temporary and returns the system's text.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/system_error_text.hpp"

namespace omra::platform {

namespace fs = std::filesystem;

namespace {

// Unique within the process; the process id keeps two launchers apart.
fs::path temporary_beside(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
  return path.parent_path() / name;
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const fs::path& path,
                                                       std::string_view bytes) {
  fs::path tmp = temporary_beside(path);
  mode_t mode = 0644;
  struct stat st {};
  // An existing regular file passes on its permission bits: one with 0600 is replaced by a file
  // with 0600, not 0644.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  };
  // The umask may have narrowed the mode given to open; this sets it exactly.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  std::string_view left = bytes;
  while (!left.empty()) {
    ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so EIO stands in and the loop cannot spin.
    if (n <= 0) return fail(n == 0 ? EIO : errno);
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    // Saved before unlink can overwrite it; `fail` is not used here because it would close the
    // descriptor twice.
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

}  // namespace omra::platform
