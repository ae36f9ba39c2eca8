// The read-only first step of our own 7z reader: it opens the archive, reads its headers and
// cuts every folder into the pieces that decode on their own, writing nothing. Its answer
// decides who unpacks: our reader (a plan), the general reader (handed off), or nobody (a
// refusal, for an archive whose header lists more than any client holds).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "archive/seven_zip/raw_decoder.hpp"
#include "archive/seven_zip/seven_zip_layout.hpp"
#include "platform/file_io.hpp"

namespace omra::archive::detail {

// One piece of a folder's unpacked stream that a decoder starts at on its own.
struct Task {
  std::size_t folder = 0;
  std::uint64_t unpacked_offset = 0;  // in the folder's unpacked stream
  DecodeRange range;
};

struct SevenZipPlan {
  platform::UniqueFd fd;  // the archive, open for positional reads
  SevenZipLayout layout;
  std::vector<std::vector<Task>> folder_tasks;  // per folder, in stream order
};

// Pieces smaller than this are joined: a piece costs a decoder start and a file reopen.
inline constexpr std::uint64_t min_segment = 2u << 20;

// `max_bytes`: the caller's limit on the unpacked bytes (read_seven_zip_layout).
std::expected<SevenZipPlan, HandOffOrRefusal> plan_seven_zip(
    const std::filesystem::path& archive, std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace omra::archive::detail
