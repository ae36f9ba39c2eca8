// The launcher's own files inside the game folder: the game folder is the launcher's folder,
// so a manifest could otherwise name the launcher's data folder (its device key, profile and
// settings) or the launcher executable among the client's files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/l2_manifest.hpp"

namespace omra::l2 {

// Refuses every path of the manifest that is placed in the game folder (`exe`, each `files`
// and `seed_files` path) when, under `game_dir`, it names one of `own` or anything inside one
// of them. The text is the path check's:
//   unsafe path in files[3].path: "omra/keystore.bin" (the launcher's own file)
std::expected<void, std::string> check_manifest_spares(
    const formats::L2Manifest& manifest, const std::filesystem::path& game_dir,
    const std::vector<std::filesystem::path>& own);

}  // namespace omra::l2
