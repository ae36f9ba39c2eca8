// The modpack's files in the channel's game folder brought in line with the manifest: the
// client's mods, the extra files and, when most mods are missing, the packed bundle (cached
// in the cache folder and unpacked into the game folder first). Stale ".jar" files that the
// manifest no longer lists are removed from "mods".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "formats/modpack_manifest.hpp"
#include "modpack/modpack_error.hpp"
#include "modpack/modpack_files.hpp"
#include "net/abort_token.hpp"
#include "net/http_client.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace omra::modpack {

struct SyncContext {
  shell::EventSink& app;
  const net::Client& client;
  runtime::TaskPool& blocking;
  // Ends every download, digest check and the unpacking at once.
  const net::AbortToken* abort = nullptr;
  // The packed bundle's bounds (a test makes them small enough to reach).
  std::uint64_t bundle_cap = modpack_bundle_cap;
  archive::UnpackBounds bundle_unpack = modpack_bundle_unpack;
};

// The entries whose side is not `server`, in manifest order.
std::vector<const formats::ModEntry*> client_side_mods(const std::vector<formats::ModEntry>& mods);

// i / max(n, 1) * 85 + 5.
float mod_download_percent(std::size_t index, std::size_t count);

// Why an extra's path is refused, or nothing when it may be joined to the game folder: the
// empty path, ".." anywhere (also inside a name), a leading "/" or "\", a drive or other
// prefix, and whatever the shared relative-path rule refuses.
std::expected<void, std::string> check_extra_path(std::string_view path);

// The bundle download's byte bar: a report after more than 256 KiB since the last one.
struct BundleBar {
  std::uint64_t total = 1;  // the manifest's size, 1 when it is 0
  std::uint64_t last = 0;

  bool due(std::uint64_t downloaded) const { return downloaded - last > 262144; }
  // Not clamped: with no size declared (a total of 1) it passes 100 at once.
  static float percent(std::uint64_t downloaded, std::uint64_t total);
  // "12.3 / 512.0 MB".
  static std::string message(std::uint64_t downloaded, std::uint64_t total);
};

std::expected<void, ModpackError> sync_modpack(const SyncContext& context,
                                               const std::filesystem::path& game_dir,
                                               const std::filesystem::path& cache_dir,
                                               const formats::Manifest& manifest);

}  // namespace omra::modpack
