/*
 * Wraps the POSIX file calls so that a failure comes back as an error code taken from errno and a
 * descriptor comes back in a UniqueFd that owns it. Reads and writes interrupted by a signal are
 * retried here, so callers do not meet EINTR from them. Whole-file replacement ends in
 * detail::fill_and_replace, which fills a temporary, syncs it and renames it over the target, so
 * that a reader finds either the old contents or the new.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/atomic_write_steps.hpp"
#include "platform/stale_temporaries.hpp"

namespace omra::platform {

namespace fs = std::filesystem;

// Call this straight after the failed call, since any later library call may overwrite errno.
std::error_code last_system_error() { return std::error_code(errno, std::system_category()); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Ownership is given up before the close, so the number is not closed a second time even when the
// close reports an error. An empty owner succeeds.
std::expected<void, std::error_code> UniqueFd::close() {
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return std::unexpected(last_system_error());
  return {};
}

// A single write may take only part of the bytes, so the loop goes on with the rest. After an
// error, some of the bytes may already be in the file.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<UniqueFd, std::error_code> open_for_reading(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_system_error());
  return fd;
}

std::expected<UniqueFd, std::error_code> open_for_writing(const fs::path& path, unsigned mode) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(last_system_error());
  return fd;
}

// Does one read, which may fill only part of the buffer; 0 means the end of the file, or an empty
// buffer.
std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

// Leaves the descriptor's own file position alone, unlike read_some; it too may return fewer bytes
// than asked for.
std::expected<std::size_t, std::error_code> read_at(int fd, std::uint64_t offset,
                                                    std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

std::expected<void, std::error_code> write_at(int fd, std::uint64_t offset,
                                              std::span<const char> bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    // pwrite does not move the file position, so the offset advances by hand: if 60 of 100 bytes
    // go in at 4096, the other 40 go to 4156.
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Device and inode together name the open file itself, whatever its path has come to refer to
// since.
std::expected<FileIdentity, std::error_code> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_system_error());
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<std::uint64_t, std::error_code> regular_file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_system_error());
  // st_size is a dependable byte count only for regular files, so pipes, devices and folders get
  // EINVAL.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(EINVAL, std::system_category()));
  return static_cast<std::uint64_t>(st.st_size);
}

// Neither creates nor truncates: a missing file is an error and existing contents stay. A symbolic
// link as the last component is refused.
std::expected<UniqueFd, std::error_code> open_existing_for_writing(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_system_error());
  return fd;
}

// Flushes the data and the metadata needed to read it back, such as a changed size, but not the
// timestamps.
std::expected<void, std::error_code> sync_data(int fd) {
  if (::fdatasync(fd) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<std::string, std::error_code> read_small_file(const fs::path& path,
                                                            std::size_t max_bytes) {
  // Non-blocking, so that a pipe in the file's place cannot hold the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(last_system_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_system_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::error_code(EINVAL, std::system_category()));
  // Refuses an oversized file before reading any of it; a file of exactly max_bytes passes.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return std::unexpected(std::error_code(EFBIG, std::system_category()));
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes)
      return std::unexpected(std::error_code(EFBIG, std::system_category()));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// For "a.txt" this gives a name like ".a.txt.4321.0.1a2b3c4d.tmp": process id, counter, random
// part. The counter separates threads of one process, and the random part helps when a process id
// is used again. The name stays in the target's folder because rename cannot cross file systems.
fs::path temporary_name_beside(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08llx.tmp", static_cast<long>(::getpid()),
                counter.fetch_add(1), static_cast<unsigned long long>(random() & 0xffffffffu));
  fs::path name = path.filename();
  return path.parent_path() / ("." + name.string() + suffix);
}

// O_EXCL makes an existing name an error, so the caller knows the file is newly made and its own.
std::expected<UniqueFd, std::error_code> create_exclusive(const fs::path& path, unsigned mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(last_system_error());
  // The creation mask may have taken bits away; the file gets exactly what was asked.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    // Saved first, because unlink may change errno.
    auto err = last_system_error();
    ::unlink(path.c_str());
    return std::unexpected(err);
  }
  return fd;
}

// Follows links, so a dangling link counts as absent, as does a path that cannot be examined; a
// folder counts as existing.
bool file_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
  // The parent path of a bare file name is empty and stands for the current folder.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_system_error());
  // fsync gives EINVAL where the file system cannot sync a folder; that counts as success.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(last_system_error());
  return {};
}

std::expected<void, std::error_code> detail::fill_and_replace(UniqueFd fd, const fs::path& temp,
                                                              const fs::path& path,
                                                              std::string_view bytes) {
  // The error code is passed in already built, so the unlink cannot disturb it.
  auto fail = [&temp](std::error_code ec) -> std::expected<void, std::error_code> {
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  };
  if (auto written = platform::write_all(fd.get(), bytes); !written) return fail(written.error());
  // Must come before the rename, or a crash could leave the final name on a file whose data never
  // reached the disk.
  if (::fsync(fd.get()) != 0) return fail(last_system_error());
  // Some file systems report a failed write only at close, so the target is not replaced until
  // this succeeds.
  if (auto closed = fd.close(); !closed) return fail(closed.error());
  if (auto moved = replace_file(temp, path); !moved) return fail(moved.error());
  // Writes that were ended before their rename left their temporaries here.
  (void)remove_stale_temporaries(path.parent_path());
  return {};
}

// A file that is already missing counts as removed.
std::expected<void, std::error_code> detail::remove_file_only(const fs::path& path) {
  // unlink never takes a folder away, and takes a link itself, not what it names.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_system_error());
  return {};
}

// Both paths must be on one file system, or rename fails and the target stays as it was.
std::expected<void, std::error_code> replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
  // The new name is in place; a folder that cannot be synced does not undo that.
  (void)sync_folder(to.parent_path());
  return {};
}

}  // namespace omra::platform
