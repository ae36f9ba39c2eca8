#include "platform/file_lock.hpp"

#include <windows.h>

#include <utility>

#include "platform/win/wide.hpp"

namespace omra::platform {

std::expected<FileLock, std::error_code> FileLock::exclusive(const std::filesystem::path& target) {
  // Every launcher opens the file shared and the lock, not the sharing, is what excludes;
  // the handle is not inherited by a started program.
  HANDLE file = ::CreateFileW(lock_path(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(win::last_error());
  OVERLAPPED at{};
  // The first byte stands for the whole file; a synchronous handle waits here until it is
  // free. Locks of other handles, in this process too, conflict.
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    const std::error_code error = win::last_error();
    ::CloseHandle(file);
    return std::unexpected(error);
  }
  return FileLock(file);
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

// Unlocked before the close: the system frees the lock of a closed handle only some time
// after, and the next writer would wait for that.
void FileLock::release() {
  if (handle_ == nullptr) return;
  OVERLAPPED at{};
  ::UnlockFileEx(handle_, 0, 1, 0, &at);
  ::CloseHandle(handle_);
  handle_ = nullptr;
}

}  // namespace omra::platform
