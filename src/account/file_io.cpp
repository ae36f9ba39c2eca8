/*
 * Reads whole files and replaces them by way of a temporary file, with direct POSIX calls whose
 * errno comes back as an error code. Fd closes the descriptor on early returns, after the error
 * code was built, so that close cannot change the reported error.
 */
#include "account/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace omra::account {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(last_error());
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before it read anything, so it is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  const std::filesystem::path& tmp,
                                                  std::string_view bytes, unsigned mode) {
  {
    Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
    if (f.fd < 0) return std::unexpected(last_error());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(f.fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      // write may take fewer bytes than asked; the loop goes on from the first one not yet
      // written.
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave `path` naming a file whose contents
    // never reached the disk.
    if (::fsync(f.fd) != 0) return std::unexpected(last_error());
    int fd = f.fd;
    // Gives up ownership first, so that the destructor does not close the same number again;
    // closing by hand lets its error be reported.
    f.fd = -1;
    if (::close(fd) != 0) return std::unexpected(last_error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace omra::account
