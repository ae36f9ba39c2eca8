// One download that reaches its target only when its digest matches: the body streams into
// the partial file next to the target and is hashed on the way (never held in memory, never
// read a second time), and the partial file is renamed onto the target only after the digest
// is right. The target is never touched by a failed call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/digest.hpp"
#include "net/http_client.hpp"
#include "text/ascii.hpp"

namespace omra::net {

// Next to the target: its extension (after the last "." that is not the name's first
// character) replaced by "part", or ".part" appended when it has none. "a.tar.xz" gives
// "a.tar.part".
inline std::filesystem::path partial_path(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0)
    name += ".part";
  else
    name = name.substr(0, dot + 1) + "part";
  return target.parent_path() / name;
}

// Hexadecimal digests compared without regard to ASCII letter case; lengths must agree.
inline bool digests_equal(std::string_view a, std::string_view b) {
  return text::equals_ignoring_ascii_case(a, b);
}

struct VerifiedDownload {
  std::string url;
  std::filesystem::path target;
  crypto::DigestAlgorithm algorithm = crypto::DigestAlgorithm::sha256;
  // Compared with the computed digest as `digests_equal` does; taken as it stands.
  std::string expected_hex;
  // A body that grows past this many bytes is refused before the chunk that crosses it is
  // hashed or written.
  std::optional<std::uint64_t> max_bytes;
  // Called after each written chunk with the bytes written so far.
  std::function<void(std::uint64_t)> on_bytes;
  // Whether the bytes reach the disk before the rename. Thousands of small cache files that
  // are checked by their digest whenever they are fetched can go without.
  bool flush_to_disk = true;
  // Ends the transfer at once when aborted (a `transfer` failure of kind `aborted`).
  const AbortToken* abort = nullptr;
};

struct DownloadFailure {
  enum class Kind {
    transfer,   // transport, status 400 to 599, a body that broke off: the HTTP client's text
    write,      // the partial file could not be created, written or flushed: the system's text
    too_large,  // the body passed `max_bytes`
    mismatch,   // the whole body arrived and its digest differs
    commit,     // the digest matched but the rename onto the target failed: the system's text
  };
  Kind kind = Kind::transfer;
  std::string text;        // empty for `too_large` and `mismatch`
  std::string actual_hex;  // `mismatch`: the computed digest, lowercase
  // `transfer`: which failure of the HTTP client (`status` for a 4xx/5xx answer).
  ErrorKind http_kind = ErrorKind::transport;
  // `transfer` of kind `status`: the answer's status code; 0 otherwise.
  std::uint16_t status = 0;

  // Whether the whole body had arrived (`mismatch`, `commit`).
  bool body_complete() const { return kind == Kind::mismatch || kind == Kind::commit; }
};

struct DownloadedFile {
  std::string digest_hex;  // lowercase
  std::uint64_t bytes = 0;
};

// A 4xx/5xx answer creates no partial file. After a digest mismatch or a refused size the
// partial file is removed; after a transfer or write that broke off it stays (the next
// download of the same target empties it). A replaced target's permission bits carry over to
// the new file.
std::expected<DownloadedFile, DownloadFailure> download_verified(const Client& client,
                                                                 const VerifiedDownload& request);

// The body of a GET stored at `target` through its partial file, without a digest: for
// files the publisher gives no digest for. The same partial-file and failure rules, and the
// same meaning of `max_bytes` and `abort` as in `VerifiedDownload`.
std::expected<std::uint64_t, DownloadFailure> download_unverified(
    const Client& client, const std::string& url, const std::filesystem::path& target,
    std::optional<std::uint64_t> max_bytes = std::nullopt, const AbortToken* abort = nullptr);

}  // namespace omra::net
