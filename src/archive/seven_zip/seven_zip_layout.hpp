// The headers of a 7z archive read from its file: the start header, the header it points
// to with its CRC checked, and an encoded header unpacked, each header's bytes parsed by
// seven_zip_header. A start header or header that fails its check is refused as damaged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "archive/seven_zip/seven_zip_header.hpp"

namespace omra::archive::detail {

// Reads the headers of the archive open as `fd` (of `file_size` bytes). With `max_bytes`, an
// archive whose coders declare more unpacked bytes than that is refused, whichever reader it
// would go to.
std::expected<SevenZipLayout, HandOffOrRefusal> read_seven_zip_layout(
    int fd, std::uint64_t file_size, std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace omra::archive::detail
