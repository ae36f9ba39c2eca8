// The general reader: every archive our own 7z reader does not take (tar with xz or gzip,
// and 7z archives of other shapes) is read with libarchive, entry by entry, each entry's
// content written on a thread of its own while the next piece is decoded. Names, kinds and
// limits are checked by the shared steps as on the 7z reader.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "archive/extract_steps.hpp"

namespace omra::archive::detail {

// What the general reader reads: the archive file, or the bytes of a tar.xz held in memory.
struct ArchiveInput {
  std::filesystem::path file;
  std::optional<std::string_view> bytes;
};

// Unpacks `archive` under `root` (canonical, existing).
std::expected<ExtractStats, ExtractError> read_with_libarchive(const ArchiveInput& archive,
                                                               const std::filesystem::path& root,
                                                               Format format,
                                                               const ExtractOptions& options,
                                                               Run& run);

}  // namespace omra::archive::detail
