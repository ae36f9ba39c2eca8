// What our own 7z reader takes from an archive's headers: its folders (each one coder, a
// copy, LZMA or LZMA2, over one packed stream) and its entries in archive order with the
// place of each file's bytes in its folder's unpacked stream. Everything else a 7z archive
// can hold (filters such as BCJ, several coders, encryption, anti-items, properties we do
// not know) makes the reader answer nothing, and the caller takes the general reader
// instead.
//
// This is the parser of one header's bytes, which touches no file: reading the start
// header, checking the CRCs and unpacking an encoded header are seven_zip_layout's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// The bytes before the first packed stream: signature, version, and where the header is.
inline constexpr std::uint64_t start_header_size = 32;
// The most entries an archive may list, and the most bytes its header may take once
// unpacked: far above any client (a hundred thousand files take some 10 MB of header), and
// low enough that what the reader builds from a header stays within a few tens of MB.
inline constexpr std::size_t max_entries = 200000;
inline constexpr std::uint64_t header_limit = 16u << 20;
// The most decoder memory (a dictionary, a PPMd model) a coder of an archive that goes to
// the general reader may declare: that reader reserves all of it up front. It is what the
// largest presets of the common packers use.
inline constexpr std::uint64_t general_reader_memory = 64u << 20;

// Why the headers give no layout: a shape this reader does not take, so the archive is handed
// to the general reader (no `refusal`), or an archive refused whatever reads it, because its
// header lists more than any client holds or its start header or header is damaged
// (`refusal`).
struct HandOffOrRefusal {
  std::optional<ExtractError> refusal;
};

// The answer when our reader does not take an archive whose coders declare
// `declared_memory`: a refusal when the general reader would reserve more than
// `general_reader_memory`, else the general reader's turn.
HandOffOrRefusal hand_to_general_reader(std::uint64_t declared_memory);

// The refusal of a header that would unpack to more than `header_limit`.
ExtractError header_too_large();

// An encoded header: the folders that pack the real header, which unpack to no more than
// `header_limit` together.
struct PackedHeader {
  std::vector<SevenZipFolder> folders;
  std::uint64_t declared_memory = 0;
};

struct HeaderBytes {
  std::string_view bytes;
  // The archive's size: every packed stream the header places lies within it.
  std::uint64_t file_size = 0;
  // With it, a header whose coders declare more unpacked bytes than that is refused,
  // whichever reader the archive would go to.
  std::optional<std::uint64_t> max_bytes;
  // What the coders of the headers read before this one declare.
  std::uint64_t declared_memory = 0;
  // False once the headers have packed each other too deep: an encoded header is not taken.
  bool may_be_encoded = true;
};

// One header's bytes: the layout of a plain header, the packed header of an encoded one.
std::expected<std::variant<SevenZipLayout, PackedHeader>, HandOffOrRefusal> parse_seven_zip_header(
    const HeaderBytes& header);

}  // namespace omra::archive::detail
