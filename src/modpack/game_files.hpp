// The game's own files in the channel's game folder: the prebaked loader bundle, the loader's
// and the vanilla game's version files, the game jar, the libraries and the assets. Every
// name a document gives that becomes part of a path is checked first, so nothing is written
// outside the game folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/modpack_manifest.hpp"
#include "json/value.hpp"
#include "modpack/asset_index.hpp"
#include "modpack/mirror.hpp"
#include "modpack/modpack_error.hpp"
#include "modpack/modpack_files.hpp"
#include "modpack/version_libraries.hpp"
#include "net/abort_token.hpp"
#include "net/http_client.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace omra::modpack {

struct GameFilesContext {
  shell::EventSink& app;
  const net::Client& client;
  runtime::TaskPool& blocking;
  Mirror mirror;
  std::string prebaked_base;  // the launcher host's "/mirror/prebaked"
  std::string_view os_name;   // the version files' name of this system
  std::size_t asset_parallelism = 16;
  // Ends every download, the unpacking and the asset pass at once.
  const net::AbortToken* abort = nullptr;
  // What the loader bundle may unpack to (a test makes them small enough to reach).
  archive::UnpackBounds loader_unpack = loader_bundle_unpack;
};

// "neoforge-" + the loader version.
std::string loader_version_name(const formats::Loader& loader);

// The loader step: nothing when the loader's version file is present; else the prebaked
// bundle fetched into memory (never stored), checked against its ".sha256" sidecar, unpacked
// into the game folder, and `launcher_profiles.json` created when missing.
std::expected<void, ModpackError> ensure_loader(const GameFilesContext& context,
                                                const std::filesystem::path& game_dir,
                                                const formats::Manifest& manifest);

// The first word of a sidecar when it is 64 bytes long.
std::optional<std::string> sidecar_digest(std::string_view body);

struct VersionFiles {
  json::Value loader;
  std::string vanilla_id;
  json::Value vanilla;
};

// The loader's version file read, the vanilla id worked out, the vanilla version file and the
// game jar fetched when missing.
std::expected<VersionFiles, ModpackError> ensure_version_files(
    const GameFilesContext& context, const std::filesystem::path& game_dir,
    const formats::Manifest& manifest);

// Each missing library downloaded in turn; a library without an address or whose download
// fails is logged and left missing. Only a folder that cannot be made ends the launch.
std::expected<void, ModpackError> ensure_libraries(const GameFilesContext& context,
                                                   const std::filesystem::path& libraries_dir,
                                                   const std::vector<LibraryEntry>& entries,
                                                   std::string_view label);

// 96 + i / max(n, 1).
float library_percent(std::size_t index, std::size_t count);
// done / total * 2 + 97.
float asset_percent(std::size_t done, std::size_t total);
// Whether a hash may name an object file: at least two characters, hexadecimal digits only.
bool usable_asset_hash(std::string_view hash);

// The objects of an asset index that are not on disk, in the index's name order, each hash
// once. An index may name a million objects: the list keeps the index document and views
// into it rather than copies.
class MissingAssets {
 public:
  bool listed = false;  // the index has an "objects" object
  std::size_t count() const { return missing_.size(); }
  std::string_view hash(std::size_t i) const { return index_.objects[missing_[i]].hash; }
  // The size the index declares, if any.
  std::optional<std::uint64_t> size(std::size_t i) const {
    const AssetObject& object = index_.objects[missing_[i]];
    if (!object.has_size()) return std::nullopt;
    return object.size;
  }

 private:
  friend std::expected<MissingAssets, ModpackError> missing_assets(const std::filesystem::path&,
                                                                   const std::filesystem::path&,
                                                                   const net::AbortToken*);
  std::string document_;
  AssetIndex index_;                    // views into `document_`
  std::vector<std::uint32_t> missing_;  // places in `index_.objects`
};

// Reads the index file (at most `asset_index_cap`), refuses an entry without a text hash
// ("asset hash missing") and looks each usable hash up under the game folder's objects.
std::expected<MissingAssets, ModpackError> missing_assets(const std::filesystem::path& game_dir,
                                                          const std::filesystem::path& index_file,
                                                          const net::AbortToken* abort = nullptr);

std::expected<void, ModpackError> ensure_assets(const GameFilesContext& context,
                                                const std::filesystem::path& game_dir,
                                                const json::Value& vanilla);

}  // namespace omra::modpack
