// The game client's files are trusted only by their SHA-256 digests from the manifest:
// checking a file on disk, and downloading one into place.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "l2/l2_error.hpp"
#include "net/http_client.hpp"
#include "net/verified_download.hpp"
#include "runtime/abort_flag.hpp"
#include "runtime/task_pool.hpp"

namespace omra::l2 {

// The size of the piece read at a time while hashing.
inline constexpr std::size_t hash_buffer_size = 1 << 20;

// The lowercase hexadecimal SHA-256 of the whole file, or the system's error text.
std::expected<std::string, std::string> hash_file_sha256(const std::filesystem::path& path);

// The same through a buffer the caller keeps (at least one byte). When `cancel` is aborted
// the hashing stops between two pieces and answers the text "cancelled".
std::expected<std::string, std::string> hash_file_sha256(const std::filesystem::path& path,
                                                         std::span<char> buffer,
                                                         const runtime::AbortFlag* cancel);

// False when the file's metadata cannot be read (it is missing); otherwise whether its digest
// equals `expected` (ASCII letter case aside), hashed on `blocking`. An error when the file
// exists but cannot be read (a folder, no access) or the blocking job fails; "cancelled"
// once `cancel` is aborted.
std::expected<bool, std::string> l2_file_matches(runtime::TaskPool& blocking,
                                                 const std::filesystem::path& path,
                                                 std::string_view expected,
                                                 const runtime::AbortFlag* cancel = nullptr);

// Downloads `url` into the partial file next to `target` and renames it onto the target only
// when its digest equals `expected`. On a mismatch the partial file is deleted and the error
// is "hash mismatch for {target}: expected {expected}, got {digest}"; the target is never
// touched by a failed call. A transfer failure keeps the HTTP client's kind; an aborted one
// (through `abort`) ends at once and leaves no partial file.
std::expected<void, L2Error> download_l2_file(const net::Client& client, const std::string& url,
                                              const std::filesystem::path& target,
                                              std::string_view expected,
                                              const net::AbortToken* abort = nullptr);

// Adds the run bit (for owner, group and others) to a file the check has just downloaded,
// which is created without one: the manifest's `exe` must stay startable. The system's error
// text when the mode cannot be changed. Where modes have no run bit this changes nothing.
std::expected<void, std::string> mark_runnable(const std::filesystem::path& path);

// The error of a failed verified download other than a digest mismatch, with its download
// kind and, for a transfer failure, the HTTP client's kind. After an abort the partial file
// next to `target` is removed: nothing resumes it, and a launcher shutting down should leave
// no debris.
L2Error download_failure_error(net::DownloadFailure failure, const std::filesystem::path& target);

}  // namespace omra::l2
