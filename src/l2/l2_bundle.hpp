// The full install of a fresh game folder from the packed client bundle: reuse or download
// the archive into the cache folder, check its digest, unpack it into a scratch folder and
// move the client's top-level entries into the game folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/extract_result.hpp"
#include "formats/l2_manifest.hpp"
#include "l2/l2_error.hpp"
#include "net/http_client.hpp"
#include "runtime/abort_flag.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace omra::l2 {

inline constexpr const char* bundle_archive_name = "client-bundle.7z";
inline constexpr const char* bundle_scratch_name = "extract-tmp";

struct BundleInstall {
  shell::EventSink& app;
  const net::Client& client;
  runtime::TaskPool& blocking;
  std::filesystem::path game_dir;
  std::filesystem::path cache_dir;
  // Paths the move must never delete or replace: the launcher's data folder and the running
  // launcher executable (both may sit in the game folder).
  std::vector<std::filesystem::path> keep;
  // Ends the archive's check and download at once when aborted, and its unpacking within a
  // piece's time.
  const net::AbortToken* abort = nullptr;
};

std::expected<void, L2Error> install_client_bundle(const BundleInstall& install,
                                                   const formats::L2Bundle& bundle);

// What the client bundle may unpack to whatever its manifest declares: a whole client is a few
// GB in some thousands of files.
inline constexpr archive::UnpackBounds client_bundle_unpack{16ull << 30, 200000};

// Unpacks the 7z archive into `scratch` (created with its parents) through the safe reader;
// a failure of the reader keeps its kind. An archive that passes a limit of `options` fails
// with the reader's limit text and leaves no scratch folder behind. Once the abort flag
// flips, the unpacking ends with archive::aborted_text within a piece's time.
std::expected<void, L2Error> extract_bundle(const std::filesystem::path& archive,
                                            const std::filesystem::path& scratch,
                                            const archive::ExtractOptions& options);

// The limits for unpacking `bundle`: its declared `uncompressed_size` (0: not filled in by the
// publisher) within `client_bundle_unpack`.
archive::ExtractOptions bundle_unpack_options(const formats::L2Bundle& bundle);

// Moves each top-level entry of `source` onto the same name in `destination`, replacing what
// is there, by rename only. An entry whose target is, or holds, one of `keep` is left where
// it is (logged as a warning) instead of deleting the launcher's own files.
std::expected<void, std::string> move_bundle_root(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination,
                                                  const std::vector<std::filesystem::path>& keep);

// The byte bar of the archive download.
struct BundleBar {
  std::uint64_t total = 1;  // the manifest's size, 1 when it is 0
  std::uint64_t last = 0;   // bytes at the last update

  // After more than 4 MiB since the last update: the percent and message to show.
  bool due(std::uint64_t downloaded) const;
  static float percent(std::uint64_t downloaded, std::uint64_t total);
  // "{D} / {T} МБ", megabytes as 32-bit floats printed without decimals.
  static std::string message(std::uint64_t downloaded, std::uint64_t total);
};

// "Полная установка: {size / 1000000} МБ".
std::string bundle_start_message(std::uint64_t size);

}  // namespace omra::l2
