/*
 * Supplies the modpack flow with digest checks of files on disk, downloads to a path and
 * whole-document reads. A check hashes the file on the blocking pool and compares the result with
 * the expected digest, so a caller can skip a file that is already right. The download functions
 * fill in a request for the net layer; on failure they first clean up after an abort, then choose
 * the error text by the kind of failure. Nothing is remembered between calls, and the abort token
 * travels down as a pointer that may be null.
 */
#include "modpack/modpack_files.hpp"

#include <cerrno>
#include <exception>
#include <system_error>

#include "crypto/digest.hpp"
#include "log/logging.hpp"
#include "net/verified_download.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"
#include "shell/folders.hpp"

namespace omra::modpack {

namespace fs = std::filesystem;

namespace {

// Names the format beside the two digests because download_mod_file is given its format by the
// caller, while download_to_path checks SHA-1 only.
std::string mismatch_text(const fs::path& target, std::string_view expected,
                          formats::HashFormat format, std::string_view got) {
  return "hash mismatch for " + shell::path_text(target) + ": expected " + std::string(expected) +
         " (" + std::string(formats::display_name(format)) + "), got " + std::string(got);
}

}  // namespace

std::shared_ptr<spdlog::logger> sync_log() { return log::logger("quillmoor_launcher_lib::sync"); }
std::shared_ptr<spdlog::logger> launch_log() {
  return log::logger("quillmoor_launcher_lib::launch");
}
std::shared_ptr<spdlog::logger> tunnel_log() {
  return log::logger("quillmoor_launcher_lib::tunnel");
}

bool path_exists(const fs::path& path) { return platform::file_exists(path); }

std::string digest_hex(std::string_view bytes, formats::HashFormat format) {
  return crypto::digest_hex(formats::algorithm_of(format), bytes);
}

// Acts on one case only, a transfer that ended because of an abort. After any other failure this
// function leaves the partial file where it is.
void drop_partial_after_abort(const net::DownloadFailure& failure, const fs::path& target) {
  if (failure.kind != net::DownloadFailure::Kind::transfer ||
      failure.http_kind != net::ErrorKind::aborted)
    return;
  // A removal that fails, for instance because no partial file was created yet, is dropped so that
  // the abort stays the error the caller reports.
  std::error_code ignored;
  fs::remove(net::partial_path(target), ignored);
}

std::string too_large_text(std::string_view url, std::uint64_t limit) {
  return "response body too large for url (" + net::url_for_display(url) + "): more than " +
         std::to_string(limit) + " bytes";
}

// Feeds the file to the hasher in pieces of up to 65,536 bytes, so memory use does not grow with
// the file. If every read fills the buffer, a file of 200,000 bytes takes three full pieces and
// one of 3,392 bytes, then an empty read ends the loop.
std::expected<std::string, std::string> file_digest_hex(const fs::path& path,
                                                        formats::HashFormat format,
                                                        const net::AbortToken* abort) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::unexpected(platform::system_error_text(file.error()));
  crypto::Hasher hasher(formats::algorithm_of(format));
  static constexpr std::size_t piece = 1 << 16;
  // Allocated on the heap to keep 64 KiB off the stack of the pool thread that runs this.
  auto buffer = std::make_unique<char[]>(piece);
  for (;;) {
    // Checked before each read, so an abort waits for at most one piece even in a very large file.
    if (abort && abort->aborted()) return std::unexpected(std::string(aborted_text));
    auto n = platform::read_some(file->get(), std::span<char>(buffer.get(), piece));
    if (!n) return std::unexpected(platform::system_error_text(n.error()));
    if (*n == 0) break;
    hasher.update(std::string_view(buffer.get(), *n));
  }
  return hasher.finish_hex();
}

// Keeps three outcomes apart: a missing file is false, a readable file is true or false by its
// digest, and an unreadable or aborted one is an error. Callers download again on false but stop
// on an error.
std::expected<bool, std::string> file_matches_hash(runtime::TaskPool& blocking,
                                                   const fs::path& path, std::string_view expected,
                                                   formats::HashFormat format,
                                                   const net::AbortToken* abort) {
  // Has to come before the hashing, where a missing file would fail to open and turn into an error
  // instead of a reason to download.
  if (!path_exists(path)) return false;
  // The path is captured by value but the abort token only as a pointer, so the token must outlive
  // the task.
  auto digest =
      blocking.try_run([path, format, abort] { return file_digest_hex(path, format, abort); });
  if (!digest) return std::unexpected(digest.error());
  return net::digests_equal(*digest, expected);
}

// Has the net layer check the digest as part of the download, then rewords two kinds of failure,
// too large and mismatch, so that they name the destination. Other kinds keep the text they came
// with.
std::expected<void, ModpackError> download_mod_file(
    const net::Client& client, const std::string& url, const fs::path& destination,
    std::string_view expected, formats::HashFormat format, const net::AbortToken* abort) {
  net::VerifiedDownload request;
  request.url = url;
  request.target = destination;
  request.algorithm = formats::algorithm_of(format);
  request.expected_hex = std::string(expected);
  request.max_bytes = mod_download_cap;
  request.abort = abort;
  auto got = net::download_verified(client, request);
  if (got) return {};
  const net::DownloadFailure& failure = got.error();
  drop_partial_after_abort(failure, destination);
  switch (failure.kind) {
    // The text spells out 300 MiB, so it has to change together with mod_download_cap.
    case net::DownloadFailure::Kind::too_large:
      return std::unexpected(ModpackError::from_download(
          failure, "download exceeded 300 MiB cap for " + shell::path_text(destination)));
    case net::DownloadFailure::Kind::mismatch:
      return std::unexpected(ModpackError::from_download(
          failure, mismatch_text(destination, expected, format, failure.actual_hex)));
    default:
      return std::unexpected(ModpackError::from_download(failure, failure.text));
  }
}

// Takes one of two routes: with a SHA-1 in `how` the body is verified before it counts as stored,
// without one it is accepted as it arrives. Both routes apply max_bytes and the abort, and both
// word an exceeded limit the same way.
std::expected<void, ModpackError> download_to_path(const net::Client& client,
                                                   const std::string& url, const fs::path& target,
                                                   const PathDownload& how) {
  // A bare file name has no parent, and create_directories would be handed an empty path.
  if (target.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ModpackError(platform::system_error_text(ec)));
  }
  if (!how.sha1) {
    auto got = net::download_unverified(client, url, target, how.max_bytes, how.abort);
    if (got) return {};
    const net::DownloadFailure& failure = got.error();
    drop_partial_after_abort(failure, target);
    if (failure.kind == net::DownloadFailure::Kind::too_large)
      return std::unexpected(
          ModpackError::from_download(failure, too_large_text(url, *how.max_bytes)));
    return std::unexpected(ModpackError::from_download(failure, failure.text));
  }
  net::VerifiedDownload request;
  request.url = url;
  request.target = target;
  request.algorithm = crypto::DigestAlgorithm::sha1;
  request.expected_hex = *how.sha1;
  request.max_bytes = how.max_bytes;
  request.flush_to_disk = how.flush_to_disk;
  request.abort = how.abort;
  auto got = net::download_verified(client, request);
  if (got) return {};
  const net::DownloadFailure& failure = got.error();
  drop_partial_after_abort(failure, target);
  switch (failure.kind) {
    case net::DownloadFailure::Kind::mismatch:
      return std::unexpected(ModpackError::from_download(
          failure,
          mismatch_text(target, *how.sha1, formats::HashFormat::sha1, failure.actual_hex)));
    case net::DownloadFailure::Kind::too_large:
      return std::unexpected(
          ModpackError::from_download(failure, too_large_text(url, *how.max_bytes)));
    default:
      return std::unexpected(ModpackError::from_download(failure, failure.text));
  }
}

// A response with an error status still counts as a successful fetch for the client, so the status
// is tested separately. Without that test the body of an error page would be returned as the
// document.
std::expected<std::string, ModpackError> fetch_text(const net::Client& client,
                                                    const std::string& url, std::uint64_t max_bytes,
                                                    const net::AbortToken* abort) {
  net::Request request;
  request.url = url;
  auto response = client.fetch(request, abort, max_bytes);
  if (!response) return std::unexpected(ModpackError::from_http(response.error()));
  if (auto status = net::status_error(response->head.status, response->head.url))
    return std::unexpected(ModpackError::from_http(*status));
  // The body is a member of a local object, so it needs the explicit move to avoid copying the
  // whole document.
  return std::move(response->body);
}

// Turns the system error into text, so callers get a plain string and not an error code.
std::expected<std::string, std::string> read_document(const fs::path& path,
                                                      std::uint64_t max_bytes) {
  auto bytes = platform::read_small_file(path, static_cast<std::size_t>(max_bytes));
  if (!bytes) return std::unexpected(platform::system_error_text(bytes.error()));
  return std::move(*bytes);
}

}  // namespace omra::modpack
