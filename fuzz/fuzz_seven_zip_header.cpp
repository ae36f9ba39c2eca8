// The 7z header parser on header bytes straight, no CRC or file in the way. What it answers
// is what the planner and the decoders take on trust: every folder's packed stream within
// the file, every file's bytes within its folder's unpacked stream, no more entries than the
// entry limit, no coder over the byte limit, an encoded header within the header limit.
//
// Input: as fuzz_seven_zip's (one flag byte, the header length in two bytes little-endian,
// the packed streams, then the header bytes), so that its seeds serve here too; the file is
// taken to be as long as the archive they would make. Flag bit 1 sets the byte limit.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "archive/seven_zip/seven_zip_header.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace omra::archive::detail;

constexpr std::uint64_t limit = 6u << 20;

void check_placed(const SevenZipFolder& f, std::uint64_t file_size) {
  FUZZ_CHECK(f.pack_offset >= start_header_size);
  FUZZ_CHECK(f.pack_size <= file_size && f.pack_offset <= file_size - f.pack_size);
  if (f.method == Method::copy) FUZZ_CHECK(f.pack_size >= f.unpack_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t header_size =
      std::min<std::size_t>(data[1] | static_cast<std::size_t>(data[2]) << 8, size - 3);
  std::string_view header = input.substr(size - header_size);
  const std::uint64_t file_size = start_header_size + (size - 3);
  const std::optional<std::uint64_t> max_bytes =
      data[0] & 2 ? std::optional<std::uint64_t>(limit) : std::nullopt;

  auto parsed = parse_seven_zip_header({header, file_size, max_bytes, 0, true});
  if (!parsed) {
    if (parsed.error().refusal) FUZZ_CHECK(!parsed.error().refusal->text.empty());
    return 0;
  }
  if (auto* packed = std::get_if<PackedHeader>(&*parsed)) {
    std::uint64_t total = 0;
    for (const auto& f : packed->folders) {
      check_placed(f, file_size);
      FUZZ_CHECK(f.unpack_size <= header_limit - total);
      total += f.unpack_size;
    }
    return 0;
  }
  const auto& layout = std::get<SevenZipLayout>(*parsed);
  FUZZ_CHECK(layout.folders.size() <= max_entries);
  FUZZ_CHECK(layout.entries.size() <= max_entries);
  for (const auto& f : layout.folders) {
    check_placed(f, file_size);
    if (max_bytes) FUZZ_CHECK(f.unpack_size <= *max_bytes);
  }
  for (const auto& e : layout.entries) {
    if (e.size == 0) continue;
    FUZZ_CHECK(e.folder < layout.folders.size());
    const auto& f = layout.folders[e.folder];
    FUZZ_CHECK(e.offset <= f.unpack_size && e.size <= f.unpack_size - e.offset);
  }
  return 0;
}
