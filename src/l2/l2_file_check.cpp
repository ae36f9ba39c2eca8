/*
 * Hashes files on disk, compares the result with the manifest's digest, and downloads a file under
 * the same digest rule. A match is asked for first and read on the blocking pool; a download is
 * for a file that fails it, and the run bit is a separate step afterwards because the download
 * does not set it. Failures come back as values: hashing reports an abort by its text, downloading
 * by its kind.
 */
#include "l2/l2_file_check.hpp"

#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>

#include "crypto/digest.hpp"
#include "l2/l2_paths.hpp"
#include "net/verified_download.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"
#include "shell/folders.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

std::expected<std::string, std::string> hash_file_sha256(const fs::path& path,
                                                         std::span<char> buffer,
                                                         const runtime::AbortFlag* cancel) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(platform::system_error_text(file.error()));
  // The descriptor belongs to `file`, which must stay alive for as long as `fd` is read.
  const int fd = file->get();
  crypto::Hasher hasher(crypto::DigestAlgorithm::sha256);
  for (;;) {
    if (cancel && cancel->aborted()) return std::unexpected(std::string("cancelled"));
    auto n = platform::read_some(fd, buffer);
    if (!n) return std::unexpected(platform::system_error_text(n.error()));
    // Zero bytes is taken as the end of the file, which is why the buffer must not be empty.
    if (*n == 0) break;
    hasher.update(std::string_view(buffer.data(), *n));
  }
  return hasher.finish_hex();
}

std::expected<std::string, std::string> hash_file_sha256(const fs::path& path) {
  // The buffer is 1 MiB, too large to put on a thread's stack without care, so it lives on the
  // heap.
  auto buffer = std::make_unique<char[]>(hash_buffer_size);
  return hash_file_sha256(path, std::span<char>(buffer.get(), hash_buffer_size), nullptr);
}

std::expected<bool, std::string> l2_file_matches(runtime::TaskPool& blocking, const fs::path& path,
                                                 std::string_view expected,
                                                 const runtime::AbortFlag* cancel) {
  // A missing file is a plain "no match" rather than an error, so a caller can go straight to
  // downloading it.
  if (!platform::file_exists(path)) return false;
  auto digest = blocking.try_run([path, cancel] {
    auto buffer = std::make_unique<char[]>(hash_buffer_size);
    return hash_file_sha256(path, std::span<char>(buffer.get(), hash_buffer_size), cancel);
  });
  // A cancelled hash comes out here as an error, not as false, so an abort is not mistaken for a
  // changed file.
  if (!digest) return std::unexpected(digest.error());
  return digests_equal(*digest, expected);
}

std::expected<void, std::string> mark_runnable(const fs::path& path) {
  std::error_code ec;
  // Adding leaves the other mode bits as they are: 0644 becomes 0755.
  fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));
  return {};
}

L2Error download_failure_error(net::DownloadFailure failure, const fs::path& target) {
  // Only an aborted transfer has its partial file removed here; after other failures this function
  // leaves the disk alone.
  if (failure.kind == net::DownloadFailure::Kind::transfer &&
      failure.http_kind == net::ErrorKind::aborted) {
    std::error_code ignored;
    // A failed removal is ignored so that the caller still gets the download's own error.
    fs::remove(net::partial_path(target), ignored);
  }
  std::string shown = std::move(failure.text);
  return L2Error::from_download(failure, std::move(shown));
}

std::expected<void, L2Error> download_l2_file(const net::Client& client, const std::string& url,
                                              const fs::path& target, std::string_view expected,
                                              const net::AbortToken* abort) {
  net::VerifiedDownload request;
  request.url = url;
  request.target = target;
  request.expected_hex = std::string(expected);
  request.abort = abort;
  auto got = net::download_verified(client, request);
  if (got) return {};
  // A mismatch gets its text here, where the target and both digests are known; the other failures
  // keep the download's own text.
  if (got.error().kind == net::DownloadFailure::Kind::mismatch)
    return std::unexpected(L2Error::from_download(
        got.error(), "hash mismatch for " + shell::path_text(target) + ": expected " +
                         std::string(expected) + ", got " + got.error().actual_hex));
  return std::unexpected(download_failure_error(std::move(got.error()), target));
}

}  // namespace omra::l2
