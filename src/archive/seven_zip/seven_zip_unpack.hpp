// Our own reader for the 7z archives a publisher makes: solid folders of one LZMA2 (or LZMA,
// or stored) coder. An LZMA2 folder is cut at its dictionary resets and the pieces decode on
// several threads, each writing its bytes straight to the files they belong to; every file
// with a CRC in the archive is checked. The rules of extract_archive hold as on the general
// path: names checked, only files and folders, nothing through a link, the byte limit, the
// first refused entry ends the run after the entries before it.
#pragma once

#include <expected>
#include <filesystem>

#include "archive/extract_steps.hpp"
#include "archive/seven_zip/seven_zip_plan.hpp"

namespace omra::archive::detail {

// Unpacks the archive `plan` was made of (`archive` names it in errors) under `root`
// (canonical, existing).
std::expected<ExtractStats, ExtractError> unpack_seven_zip(const SevenZipPlan& plan,
                                                           const std::filesystem::path& archive,
                                                           const std::filesystem::path& root,
                                                           Run& run);

}  // namespace omra::archive::detail
