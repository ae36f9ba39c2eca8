// An exclusive lock between processes on one file that is written through a fixed temporary
// name: a second launcher, or a harness beside a running one, must not remove or fill the
// temporary that the first is writing. The lock is held on a lock file beside the target,
// named after it with ".lock" appended ("profile.json.lock"), which is created when missing
// and left in place afterwards: removing it would let a process that still waits on the old
// file hold its lock while a newcomer locks a new file of the same name. Two locks of one
// file exclude each other within one process as well. The system releases a lock when its
// process ends, however it ends.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file_io.hpp"

namespace omra::platform {

class FileLock {
 public:
  // Waits until the lock of `target` is free and takes it. The folder of `target` must
  // exist; a lock file that cannot be opened fails with the system's error.
  static std::expected<FileLock, std::error_code> exclusive(const std::filesystem::path& target);

  // The lock file's path for `target`.
  static std::filesystem::path lock_path(const std::filesystem::path& target);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock.
  ~FileLock();

 private:
#ifdef _WIN32
  explicit FileLock(void* handle) : handle_(handle) {}
  void release();
  void* handle_ = nullptr;
#else
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
#endif
};

}  // namespace omra::platform
