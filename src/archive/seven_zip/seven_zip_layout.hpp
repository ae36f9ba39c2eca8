// What our own 7z reader takes from an archive's headers: its folders (each one coder, a
// copy, LZMA or LZMA2, over one packed stream) and its entries in archive order with the
// place of each file's bytes in its folder's unpacked stream. Everything else a 7z archive
// can hold (filters such as BCJ, several coders, encryption, anti-items, properties we do
// not know) makes the reader answer nothing, and the caller takes the general reader
// instead; a start header or header that fails its check is refused as damaged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "archive/extract_result.hpp"
#include "archive/seven_zip/raw_decoder.hpp"

namespace omra::archive::detail {

struct SevenZipFolder {
  Method method = Method::copy;
  std::vector<std::uint8_t> properties;
  std::uint64_t pack_offset = 0;  // from the start of the file
  std::uint64_t pack_size = 0;
  std::uint64_t unpack_size = 0;
  std::optional<std::uint32_t> crc;
};

struct SevenZipEntry {
  enum class Kind { file, folder, symlink, special };
  Kind kind = Kind::file;
  std::string name;   // UTF-8
  unsigned mode = 0;  // permission bits, when the archive keeps Unix modes
  // The file's bytes: `size` bytes at `offset` of folder `folder`'s unpacked stream (a file
  // of no bytes has none).
  std::size_t folder = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
};

struct SevenZipLayout {
  std::vector<SevenZipFolder> folders;
  std::vector<SevenZipEntry> entries;
  // The most decoder memory any coder of the archive declares, for when a folder turns out
  // not to be ours after all and the archive would go to the general reader.
  std::uint64_t declared_memory = 0;
};

// The most entries an archive may list, and the most bytes its header may take once
// unpacked: far above any client (a hundred thousand files take some 10 MB of header), and
// low enough that what the reader builds from a header stays within a few tens of MB.
inline constexpr std::size_t max_entries = 200000;
inline constexpr std::uint64_t header_limit = 16u << 20;
// The most decoder memory (a dictionary, a PPMd model) a coder of an archive that goes to
// the general reader may declare: that reader reserves all of it up front. It is what the
// largest presets of the common packers use.
inline constexpr std::uint64_t general_reader_memory = 64u << 20;

// Why the headers give no layout: a shape this reader does not take (no `refusal`: the
// general reader reads the archive then), or an archive refused whatever reads it, because
// its header lists more than any client holds or its start header or header is damaged
// (`refusal`).
struct NotTaken {
  std::optional<ExtractError> refusal;
};

// The answer when our reader does not take an archive whose coders declare
// `declared_memory`: a refusal when the general reader would reserve more than
// `general_reader_memory`, else the general reader's turn.
NotTaken hand_to_general_reader(std::uint64_t declared_memory);

// Reads the headers of the archive open as `fd` (of `file_size` bytes). With `max_bytes`, an
// archive whose coders declare more unpacked bytes than that is refused, whichever reader it
// would go to.
std::expected<SevenZipLayout, NotTaken> read_seven_zip_layout(
    int fd, std::uint64_t file_size, std::optional<std::uint64_t> max_bytes = std::nullopt);

}  // namespace omra::archive::detail
