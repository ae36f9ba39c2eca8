// The modpack flow's file steps: the digest check of a file on disk, the capped and verified
// download of a mod or extra file, and the launch side's plain download to a path. Every
// download streams into its partial file (the target's last extension replaced by "part")
// and is renamed onto the target only when complete (and, where a digest is known, only
// when it matches); no body is held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/extract_result.hpp"
#include "formats/enums.hpp"
#include "modpack/modpack_error.hpp"
#include "net/abort_token.hpp"
#include "net/http_client.hpp"
#include "net/verified_download.hpp"
#include "runtime/task_pool.hpp"

namespace spdlog {
class logger;
}

namespace omra::modpack {

// 300 MiB: the most one mod or extra download may bring.
inline constexpr std::uint64_t mod_download_cap = 300ull * 1024 * 1024;

// The most the launch side's downloads may bring, each a bound a real file never reaches: an
// endless body otherwise fills the disk, since the download client ends only a stalled
// transfer, not a steady one. The Java runtime (about 30 MB) and the prebaked loader bundle
// (about 70 MB) take the mods' cap; a game jar or library the version file gives no size for
// takes it too (the game jar is a few tens of MB). Up to 16 asset objects (the largest a few
// MB) download at once, so theirs is smaller.
inline constexpr std::uint64_t runtime_download_cap = mod_download_cap;
inline constexpr std::uint64_t loader_bundle_cap = mod_download_cap;
inline constexpr std::uint64_t game_jar_cap = mod_download_cap;
inline constexpr std::uint64_t asset_object_cap = 64ull * 1024 * 1024;

// The modpack's packed bundle (the mods and their settings, a few hundred MB): a manifest that
// gives no size takes this cap, one that declares more is refused before the download.
inline constexpr std::uint64_t modpack_bundle_cap = 4ull << 30;

// What each archive of the flow may unpack to, in bytes and in entries, also where its
// publisher declares a size: the bundle (its declared unpacked size within the bound), the
// Java runtime (about 200 MB in a few hundred files) and the loader bundle (about 70 MB).
inline constexpr archive::UnpackBounds modpack_bundle_unpack{8ull << 30, 200000};
inline constexpr archive::UnpackBounds runtime_unpack{1ull << 30, 100000};
inline constexpr archive::UnpackBounds loader_bundle_unpack{1ull << 30, 100000};

// The bound of a download whose document may declare its size: the declared size, but never
// more than the cap of its kind.
inline std::uint64_t download_bound(std::optional<std::uint64_t> declared, std::uint64_t cap) {
  return declared && *declared < cap ? *declared : cap;
}

// The most bytes of each document the flow reads whole into memory; a longer body ends the
// step at once. A signature or a digest sidecar is one line; a manifest, a version file or
// the list of game versions is well under a MiB; an asset index names every object of the
// game (about 100 bytes each).
inline constexpr std::uint64_t line_document_cap = 64ull * 1024;
inline constexpr std::uint64_t document_cap = 8ull * 1024 * 1024;
inline constexpr std::uint64_t asset_index_cap = 256ull * 1024 * 1024;

// A download the abort ended leaves no partial file behind: the run is over, not broken off.
void drop_partial_after_abort(const net::DownloadFailure& failure,
                              const std::filesystem::path& target);

// "response body too large for url ({url}): more than {limit} bytes", as the HTTP client
// says it for a fetched document.
std::string too_large_text(std::string_view url, std::uint64_t limit);

std::shared_ptr<spdlog::logger> sync_log();    // quillmoor_launcher_lib::sync
std::shared_ptr<spdlog::logger> launch_log();  // quillmoor_launcher_lib::launch
std::shared_ptr<spdlog::logger> tunnel_log();  // quillmoor_launcher_lib::tunnel

// Whether the path's metadata can be read (links followed); any failure counts as absent.
bool path_exists(const std::filesystem::path& path);

// Lowercase hexadecimal digest of the bytes.
std::string digest_hex(std::string_view bytes, formats::HashFormat format);
// The same of a whole file, read piece by piece; the system's text when it cannot be read.
// `abort` ends the reading between pieces with `aborted_text`.
std::expected<std::string, std::string> file_digest_hex(const std::filesystem::path& path,
                                                        formats::HashFormat format,
                                                        const net::AbortToken* abort = nullptr);

// False when the file's metadata cannot be read; otherwise whether its digest matches
// `expected` (ASCII letter case aside; nothing trimmed), hashed on `blocking`. An error when
// the path exists but cannot be read (a folder, no access).
std::expected<bool, std::string> file_matches_hash(runtime::TaskPool& blocking,
                                                   const std::filesystem::path& path,
                                                   std::string_view expected,
                                                   formats::HashFormat format,
                                                   const net::AbortToken* abort = nullptr);

// One mod or extra file into place. Errors: the HTTP client's text, the system's text,
// "download exceeded 300 MiB cap for {dest}" and
// "hash mismatch for {dest}: expected {expected} ({Format}), got {digest}". The destination's
// folder must exist; a failed call never touches the destination.
std::expected<void, ModpackError> download_mod_file(
    const net::Client& client, const std::string& url, const std::filesystem::path& destination,
    std::string_view expected, formats::HashFormat format, const net::AbortToken* abort = nullptr);

struct PathDownload {
  // The digest the game's own documents give; the file must match it.
  std::optional<std::string> sha1;
  // The size a document declares for the file, or the cap of its kind: a body that passes
  // it ends the download at once with too_large_text().
  std::optional<std::uint64_t> max_bytes;
  bool flush_to_disk = true;
  const net::AbortToken* abort = nullptr;
};

// The launch side's download: creates the target's folder chain, fetches `url` unchanged and
// stores the body at `target`. A digest mismatch is
// "hash mismatch for {target}: expected {sha1} (Sha1), got {d}"; every failure of the
// download itself keeps its kind.
std::expected<void, ModpackError> download_to_path(const net::Client& client,
                                                   const std::string& url,
                                                   const std::filesystem::path& target,
                                                   const PathDownload& how = {});

// The GET of a document read whole (a manifest, its signature, a digest sidecar), at most
// `max_bytes` long; a status of 400 to 599 is a failure with the client's text.
std::expected<std::string, ModpackError> fetch_text(const net::Client& client,
                                                    const std::string& url, std::uint64_t max_bytes,
                                                    const net::AbortToken* abort = nullptr);

// A file the flow itself keeps (a version file, an asset index), read whole when it holds at
// most `max_bytes`; otherwise the system's text (a longer file: the text of EFBIG).
std::expected<std::string, std::string> read_document(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes);

}  // namespace omra::modpack
