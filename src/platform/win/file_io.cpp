#include "platform/file_io.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/atomic_write_steps.hpp"
#include "platform/stale_temporaries.hpp"
#include "platform/win/wide.hpp"

namespace omra::platform {

namespace fs = std::filesystem;

namespace {

struct HandleCloser {
  HANDLE handle = INVALID_HANDLE_VALUE;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  // Hands the handle over (to a C runtime descriptor that closes it from then on).
  HANDLE release() { return std::exchange(handle, INVALID_HANDLE_VALUE); }
};

std::error_code generic(std::errc e) { return std::make_error_code(e); }

// A descriptor of the C runtime over the handle, which it owns from then on.
std::expected<UniqueFd, std::error_code> descriptor_for(HandleCloser& file, int flags) {
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.handle), flags | _O_BINARY);
  if (fd < 0) return std::unexpected(last_system_error());
  file.release();
  return UniqueFd(fd);
}

bool transient_move_error(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

}  // namespace

// The descriptors here are the C runtime's, so its errno tells what failed.
std::error_code last_system_error() { return std::error_code(errno, std::generic_category()); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> UniqueFd::close() {
  int fd = release();
  if (fd >= 0 && ::_close(fd) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const unsigned chunk =
        left > INT_MAX ? static_cast<unsigned>(INT_MAX) : static_cast<unsigned>(left);
    int n = ::_write(fd, p, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::error_code> read_small_file(const fs::path& path,
                                                            std::size_t max_bytes) {
  // Backup semantics so that a folder opens too and is told apart; every share mode, so that
  // a writer holding the file open does not make the read fail.
  HandleCloser file{::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.handle, &info)) {
    // Devices and pipes have no file information.
    if (::GetFileType(file.handle) != FILE_TYPE_DISK)
      return std::unexpected(generic(std::errc::invalid_argument));
    return std::unexpected(win::last_error());
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return std::unexpected(generic(std::errc::is_a_directory));
  if (::GetFileType(file.handle) != FILE_TYPE_DISK)
    return std::unexpected(generic(std::errc::invalid_argument));
  const std::uint64_t size =
      static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  if (size > max_bytes) return std::unexpected(generic(std::errc::file_too_large));
  std::string out;
  out.reserve(static_cast<std::size_t>(size));
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.handle, buf, sizeof buf, &got, nullptr))
      return std::unexpected(win::last_error());
    if (got == 0) break;
    // The file may grow while it is read.
    if (out.size() + got > max_bytes) return std::unexpected(generic(std::errc::file_too_large));
    out.append(buf, got);
  }
  return out;
}

fs::path temporary_name_beside(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  wchar_t suffix[64];
  std::swprintf(suffix, 64, L".%lu.%u.%08llx.tmp",
                static_cast<unsigned long>(::GetCurrentProcessId()), counter.fetch_add(1),
                static_cast<unsigned long long>(random() & 0xffffffffu));
  return path.parent_path() / (L"." + path.filename().native() + suffix);
}

std::expected<UniqueFd, std::error_code> create_exclusive(const fs::path& path, unsigned mode) {
  // CREATE_NEW fails on any existing name, a link included, so nothing is written through
  // one. Windows keeps of the mode only whether the owner may write.
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HandleCloser file{::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  attributes, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_error());
  auto fd = descriptor_for(file, _O_WRONLY);
  if (!fd) {
    auto err = fd.error();
    ::DeleteFileW(path.c_str());
    return std::unexpected(err);
  }
  return fd;
}

std::expected<UniqueFd, std::error_code> open_for_reading(const fs::path& path) {
  // Every share mode: a writer holding the file open (a log being written) must not make
  // the read fail.
  HandleCloser file{::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_error());
  return descriptor_for(file, _O_RDONLY);
}

std::expected<UniqueFd, std::error_code> open_for_writing(const fs::path& path, unsigned mode) {
  const DWORD attributes = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HandleCloser file{::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, attributes, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_error());
  return descriptor_for(file, _O_WRONLY);
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) {
  const unsigned chunk = buffer.size() > INT_MAX ? static_cast<unsigned>(INT_MAX)
                                                 : static_cast<unsigned>(buffer.size());
  for (;;) {
    int n = ::_read(fd, buffer.data(), chunk);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
}

std::expected<std::size_t, std::error_code> read_at(int fd, std::uint64_t offset,
                                                    std::span<char> buffer) {
  // A read with an offset of its own; the descriptor's position is put back afterwards,
  // since a synchronous handle moves it.
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(generic(std::errc::bad_file_descriptor));
  const __int64 position = ::_telli64(fd);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD chunk = buffer.size() > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(buffer.size());
  DWORD got = 0;
  const bool ok = ::ReadFile(handle, buffer.data(), chunk, &got, &at);
  const DWORD error = ok ? 0 : ::GetLastError();
  if (position >= 0) ::_lseeki64(fd, position, SEEK_SET);
  if (!ok && error != ERROR_HANDLE_EOF)
    return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
  return static_cast<std::size_t>(got);
}

std::expected<void, std::error_code> write_at(int fd, std::uint64_t offset,
                                              std::span<const char> bytes) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(generic(std::errc::bad_file_descriptor));
  const __int64 position = ::_telli64(fd);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  std::expected<void, std::error_code> result;
  while (left > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = left > 0x7fffffffu ? 0x7fffffffu : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!::WriteFile(handle, p, chunk, &done, &at)) {
      result = std::unexpected(win::last_error());
      break;
    }
    p += done;
    left -= done;
    offset += done;
  }
  // A synchronous handle moves its position with every write; it is put back as on Linux.
  if (position >= 0) ::_lseeki64(fd, position, SEEK_SET);
  return result;
}

namespace {

std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> handle_information(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE)
    return std::unexpected(generic(std::errc::bad_file_descriptor));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::unexpected(win::last_error());
  return info;
}

}  // namespace

std::expected<FileIdentity, std::error_code> file_identity(int fd) {
  auto info = handle_information(fd);
  if (!info) return std::unexpected(info.error());
  return FileIdentity{info->dwVolumeSerialNumber,
                      static_cast<std::uint64_t>(info->nFileIndexHigh) << 32 | info->nFileIndexLow};
}

std::expected<std::uint64_t, std::error_code> regular_file_size(int fd) {
  HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_DISK)
    return std::unexpected(generic(std::errc::invalid_argument));
  auto info = handle_information(fd);
  if (!info) return std::unexpected(info.error());
  if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
    return std::unexpected(generic(std::errc::invalid_argument));
  return static_cast<std::uint64_t>(info->nFileSizeHigh) << 32 | info->nFileSizeLow;
}

std::expected<UniqueFd, std::error_code> open_existing_for_writing(const fs::path& path) {
  // The reparse point itself is opened, never what a link names; a link there then fails the
  // caller's identity check. Other writers of the same file (the decode threads) share it.
  HandleCloser file{::CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return std::unexpected(win::last_error());
  return descriptor_for(file, _O_WRONLY);
}

std::expected<void, std::error_code> sync_data(int fd) {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))))
    return std::unexpected(win::last_error());
  return {};
}

bool file_exists(const fs::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::expected<void, std::error_code> sync_folder(const fs::path& folder) {
  // Windows has no flush of a folder's entries: the rename below is written through instead.
  // What is left to check is that the folder is there.
  const fs::path name = folder.empty() ? fs::path(L".") : folder;
  DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(win::last_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(generic(std::errc::not_a_directory));
  return {};
}

std::expected<void, std::error_code> detail::fill_and_replace(UniqueFd fd, const fs::path& temp,
                                                              const fs::path& path,
                                                              std::string_view bytes) {
  auto fail = [&temp](std::error_code ec) -> std::expected<void, std::error_code> {
    ::SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(temp.c_str());
    return std::unexpected(ec);
  };
  if (auto written = platform::write_all(fd.get(), bytes); !written) return fail(written.error());
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get()))))
    return fail(win::last_error());
  if (auto closed = fd.close(); !closed) return fail(closed.error());
  if (auto moved = replace_file(temp, path); !moved) return fail(moved.error());
  // Writes that were ended before their rename left their temporaries here.
  (void)remove_stale_temporaries(path.parent_path());
  return {};
}

std::expected<void, std::error_code> detail::remove_file_only(const fs::path& path) {
  // DeleteFile never takes a folder away, and takes a link itself, not what it names.
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
}

std::expected<void, std::error_code> replace_file(const fs::path& from, const fs::path& to) {
  // A reader or a virus scanner holding the old file without delete sharing blocks the
  // replace for a moment; a few short retries ride that out. Written through, since Windows
  // has no flush of a folder's entries.
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    DWORD error = ::GetLastError();
    if (attempt >= 5 || !transient_move_error(error))
      return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
    ::Sleep(20);
  }
}

}  // namespace omra::platform
