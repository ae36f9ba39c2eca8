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

#include "formats/enums.hpp"
#include "net/http_client.hpp"
#include "runtime/task_pool.hpp"

namespace spdlog {
class logger;
}

namespace omra::modpack {

// 300 MiB: the most one mod or extra download may bring.
inline constexpr std::uint64_t mod_download_cap = 300ull * 1024 * 1024;

std::shared_ptr<spdlog::logger> sync_log();    // quillmoor_launcher_lib::sync
std::shared_ptr<spdlog::logger> launch_log();  // quillmoor_launcher_lib::launch
std::shared_ptr<spdlog::logger> tunnel_log();  // quillmoor_launcher_lib::tunnel

// Whether the path's metadata can be read (links followed); any failure counts as absent.
bool path_exists(const std::filesystem::path& path);

// Lowercase hexadecimal digest of the bytes.
std::string digest_hex(std::string_view bytes, formats::HashFormat format);
// The same of a whole file, read piece by piece; the system's text when it cannot be read.
std::expected<std::string, std::string> file_digest_hex(const std::filesystem::path& path,
                                                        formats::HashFormat format);

// False when the file's metadata cannot be read; otherwise whether its digest matches
// `expected` (ASCII letter case aside; nothing trimmed), hashed on `blocking`. An error when
// the path exists but cannot be read (a folder, no access).
std::expected<bool, std::string> file_matches_hash(runtime::TaskPool& blocking,
                                                   const std::filesystem::path& path,
                                                   std::string_view expected,
                                                   formats::HashFormat format);

// One mod or extra file into place. Errors: the HTTP client's text, the system's text,
// "download exceeded 300 MiB cap for {dest}" and
// "hash mismatch for {dest}: expected {expected} ({Format}), got {digest}". The destination's
// folder must exist; a failed call never touches the destination.
std::expected<void, std::string> download_mod_file(const net::Client& client,
                                                   const std::string& url,
                                                   const std::filesystem::path& destination,
                                                   std::string_view expected,
                                                   formats::HashFormat format);

// The launch side's download: creates the target's folder chain, fetches `url` unchanged and
// stores the body at `target`. With `expected_sha1` (the digest the game's own documents
// give) the file must match it: "hash mismatch for {target}: expected {sha1} (Sha1), got {d}".
std::expected<void, std::string> download_to_path(
    const net::Client& client, const std::string& url, const std::filesystem::path& target,
    const std::optional<std::string>& expected_sha1 = std::nullopt, bool flush_to_disk = true);

// The GET of a small text document (a manifest, its signature, a digest sidecar); a status
// of 400 to 599 is a failure with the client's text.
std::expected<std::string, std::string> fetch_text(const net::Client& client,
                                                   const std::string& url);

}  // namespace omra::modpack
