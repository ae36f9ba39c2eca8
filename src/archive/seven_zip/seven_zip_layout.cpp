#include "archive/seven_zip/seven_zip_layout.hpp"

#include <zlib.h>

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/file_io.hpp"

namespace omra::archive::detail {

namespace {

std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// A little-endian number of `n` bytes at `at`.
std::uint64_t le_at(std::string_view bytes, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return v;
}

std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    auto got =
        platform::read_at(fd, offset + done, std::span<char>(out.data() + done, out.size() - done));
    if (!got || *got == 0) return std::nullopt;
    done += *got;
  }
  return out;
}

HandOffOrRefusal damaged(std::string_view what) {
  return HandOffOrRefusal{
      ExtractError{ExtractFailure::damaged, "damaged 7z archive: " + std::string(what)}};
}

// The real header that an encoded header packs. A folder that cannot be read is the general
// reader's to word; one that does not unpack to its size and CRC is damaged.
std::expected<std::string, HandOffOrRefusal> unpack_header(
    int fd, const std::vector<SevenZipFolder>& folders) {
  std::string out;
  DecodeWorkspace workspace;
  for (const auto& f : folders) {
    std::size_t start = out.size();
    DecodeRange range{f.method,    f.properties,  f.pack_offset,
                      f.pack_size, f.unpack_size, f.unpack_size};
    auto decoded = decode_range(workspace, fd, range, [&](const std::uint8_t* data, std::size_t n) {
      out.append(reinterpret_cast<const char*>(data), n);
      return true;
    });
    if (!decoded && decoded.error().kind != DecodeFailure::damaged)
      return std::unexpected(HandOffOrRefusal{});
    if (!decoded || out.size() - start != f.unpack_size ||
        (f.crc && crc_of(std::string_view(out).substr(start)) != *f.crc))
      return std::unexpected(damaged("its packed header does not unpack"));
  }
  return out;
}

// The header the start header points to, its CRC checked; nothing for an empty archive.
// A file that starts as a 7z archive but whose start header or header does not hold is
// refused here rather than handed to the general reader, which would reserve memory by the
// sizes such a start header declares.
std::expected<std::optional<std::string>, HandOffOrRefusal> next_header(int fd,
                                                                        std::uint64_t file_size) {
  auto start = read_at(fd, 0, start_header_size);
  if (!start) return std::unexpected(HandOffOrRefusal{});
  // The general reader looks for an archive inside a Windows or ELF program that starts
  // with one (a self-extracting archive) and reads that archive unchecked.
  if (start->starts_with("MZ") || start->starts_with("\x7F\x45LF"))
    return std::unexpected(HandOffOrRefusal{ExtractError{
        ExtractFailure::refused_entry, "refused 7z archive: it is a self-extracting program"}});
  if (start->compare(0, 6, "7z\xBC\xAF\x27\x1C") != 0) return std::unexpected(HandOffOrRefusal{});
  // The general reader reads any version as if it were this one, unchecked.
  if ((*start)[6] != 0)
    return std::unexpected(HandOffOrRefusal{ExtractError{
        ExtractFailure::refused_entry, "refused 7z archive: its format version is " +
                                           std::to_string(static_cast<unsigned char>((*start)[6])) +
                                           ", not 0"}});
  if (crc_of(std::string_view(*start).substr(12)) != le_at(*start, 8, 4))
    return std::unexpected(damaged("its start header fails its check"));
  std::uint64_t next_offset = le_at(*start, 12, 8);
  std::uint64_t next_size = le_at(*start, 20, 8);
  std::uint64_t next_crc = le_at(*start, 28, 4);
  if (next_size == 0) return std::nullopt;
  if (next_offset > file_size - start_header_size ||
      next_size > file_size - start_header_size - next_offset)
    return std::unexpected(damaged("its header lies past the end of the file"));
  if (next_size > header_limit) return std::unexpected(HandOffOrRefusal{header_too_large()});
  auto header = read_at(fd, start_header_size + next_offset, next_size);
  if (!header) return std::unexpected(HandOffOrRefusal{});
  if (crc_of(*header) != next_crc) return std::unexpected(damaged("its header fails its check"));
  return header;
}

}  // namespace

std::expected<SevenZipLayout, HandOffOrRefusal> read_seven_zip_layout(
    int fd, std::uint64_t file_size, std::optional<std::uint64_t> max_bytes) {
  if (file_size < start_header_size) return std::unexpected(HandOffOrRefusal{});
  auto header = next_header(fd, file_size);
  if (!header) return std::unexpected(header.error());
  if (!*header) return SevenZipLayout{};

  std::uint64_t declared_memory = 0;
  for (int depth = 0;; ++depth) {
    auto parsed =
        parse_seven_zip_header({**header, file_size, max_bytes, declared_memory, depth < 4});
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (auto* layout = std::get_if<SevenZipLayout>(&*parsed)) return std::move(*layout);
    auto& packed = std::get<PackedHeader>(*parsed);
    declared_memory = packed.declared_memory;
    auto unpacked = unpack_header(fd, packed.folders);
    if (!unpacked) {
      if (unpacked.error().refusal) return std::unexpected(std::move(unpacked.error()));
      return std::unexpected(hand_to_general_reader(declared_memory));
    }
    **header = std::move(*unpacked);
  }
}

}  // namespace omra::archive::detail
