// Files as the launcher reads and writes them: an owning descriptor, writes that finish or
// fail whole, bounded reads of small files, and the one way every file that is written whole
// reaches its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace omra::platform {

// Closes its descriptor when it goes; -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes now and reports what close says (a late write error shows up here).
  std::expected<void, std::error_code> close();

 private:
  int fd_ = -1;
};

std::error_code last_system_error();

// Writes every byte, resuming after interruptions and short writes.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// The largest record file the launcher reads; every real one is far smaller.
inline constexpr std::size_t small_file_limit = 4 * 1024 * 1024;

// The whole content of a regular file of at most `max_bytes`. Anything else fails without
// blocking or reading it: a folder (EISDIR), a device, a pipe or a socket (EINVAL), a larger
// file (EFBIG). A link is followed to what it names, which must be a regular file.
std::expected<std::string, std::error_code> read_small_file(
    const std::filesystem::path& path, std::size_t max_bytes = small_file_limit);

// Replaces `path` with `bytes` so that a reader sees the old file or the new one, never a
// part, and then also sweeps the folder: every write that succeeded removes from `path`'s
// folder the stale temporaries of earlier writes that were ended before their rename (see
// `remove_stale_temporaries`), so that a folder written to never piles them up.
// The bytes go to a fresh temporary file in the same folder (created exclusively, never
// through a link, with exactly `mode`), are flushed, renamed onto `path` (replacing a link
// there, not what it names), and the folder is synced. On failure `path` is as it was, the
// temporary file is gone and nothing is swept.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes,
                                                           unsigned mode = 0644);

// The same through a temporary file of the caller's naming, for a file whose writes the caller
// serialises: a file or link left at `temp` by an earlier write is removed first (a folder
// there fails the write), then `temp` is created exclusively, never through a link, filled,
// flushed and renamed onto `path`. On failure `path` is as it was and `temp` is gone.
std::expected<void, std::error_code> write_file_through(const std::filesystem::path& path,
                                                        const std::filesystem::path& temp,
                                                        std::string_view bytes,
                                                        unsigned mode = 0644);

// Moves `from` onto `to` in the same volume, replacing a file there (nothing is copied, so a
// move between volumes fails), and syncs the folder of `to`; a folder moves as a whole onto a
// name that is free. Where the system refuses for a moment because another program (a virus
// scanner) holds the old file, the move is tried again a few times before it fails. A folder
// that cannot be synced afterwards does not undo the move.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& from,
                                                  const std::filesystem::path& to);

// Creates `path` exclusively (never through a link) for writing, with exactly `mode`.
std::expected<UniqueFd, std::error_code> create_exclusive(const std::filesystem::path& path,
                                                          unsigned mode = 0644);

// Opens an existing file for reading (a link is followed).
std::expected<UniqueFd, std::error_code> open_for_reading(const std::filesystem::path& path);

// Opens `path` for writing from its start: created with `mode` when absent, emptied when not.
std::expected<UniqueFd, std::error_code> open_for_writing(const std::filesystem::path& path,
                                                          unsigned mode = 0644);

// Up to `buffer.size()` bytes from the file position, resuming after interruptions; 0 at the
// end of the file.
std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer);

// Up to `buffer.size()` bytes from `offset`, leaving the file position where it was; 0 at
// the end of the file.
std::expected<std::size_t, std::error_code> read_at(int fd, std::uint64_t offset,
                                                    std::span<char> buffer);

// Writes every byte at `offset`, resuming after interruptions and short writes, leaving the
// file position where it was. Several threads may write different places of one file at once.
std::expected<void, std::error_code> write_at(int fd, std::uint64_t offset,
                                              std::span<const char> bytes);

// What tells two open files apart: the device and inode on Linux, the volume serial and the
// file index on Windows. Two names of one file (a hard link) have the same identity.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

std::expected<FileIdentity, std::error_code> file_identity(int fd);

// The size of the regular file open as `fd`; EINVAL for anything else (a folder, a device).
std::expected<std::uint64_t, std::error_code> regular_file_size(int fd);

// Opens an existing file for writing at positions of the caller's choice: neither created
// nor emptied, and never opened through a link in its place.
std::expected<UniqueFd, std::error_code> open_existing_for_writing(
    const std::filesystem::path& path);

// Flushes the file's data (not necessarily its metadata) to disk.
std::expected<void, std::error_code> sync_data(int fd);

// A name in the folder of `path`, not yet taken, for a temporary file beside it.
std::filesystem::path temporary_name_beside(const std::filesystem::path& path);

// True when the path's metadata can be read (it exists); errors count as absent.
bool file_exists(const std::filesystem::path& path);

// Flushes a folder's entries (a rename into it) to disk.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

}  // namespace omra::platform
