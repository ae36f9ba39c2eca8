/*
 * Walks an LZMA2 stream from chunk header to chunk header, stepping over the payloads, and notes
 * where it can be cut. A packed and an unpacked position advance together, while a second pair
 * marks where the current piece began. A cut at an LZMA chunk is made at once; one at an
 * uncompressed chunk waits for a later chunk to settle it.
 */
#include "archive/seven_zip/lzma2_segments.hpp"

#include <algorithm>

namespace omra::archive::detail {

std::optional<std::vector<Lzma2Segment>> lzma2_segments(const ChunkReader& read,
                                                        std::uint64_t packed_size,
                                                        std::uint64_t unpacked_size,
                                                        std::uint64_t min_unpacked) {
  std::vector<Lzma2Segment> out;
  std::uint64_t pos = 0, upos = 0;
  std::uint64_t start = 0, ustart = 0;
  auto cut = [&](std::uint64_t p, std::uint64_t u) {
    out.push_back({start, p - start, ustart, u - ustart});
    start = p;
    ustart = u;
  };
  // A dictionary reset by an uncompressed chunk: a fresh decoder can start there only when
  // the next LZMA chunk brings its own properties, which the chunk after it tells.
  bool pending = false;
  std::uint64_t pending_pos = 0, pending_upos = 0;

  for (;;) {
    if (pos >= packed_size) {
      if (upos != unpacked_size) return std::nullopt;
      break;
    }
    std::uint8_t h[6] = {};
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(6, packed_size - pos));
    if (!read(pos, h, n)) return std::nullopt;
    std::uint8_t control = h[0];
    if (control == 0x00) {
      if (upos != unpacked_size) return std::nullopt;
      break;
    }
    std::uint64_t chunk_packed = 0, chunk_unpacked = 0;
    bool lzma = control >= 0x80;
    bool resets_dictionary = false, sets_properties = false;
    if (control == 0x01 || control == 0x02) {
      if (n < 3) return std::nullopt;
      // Sizes are stored minus one: 0x0F 0xFF means 4096 bytes of content, 4099 packed with the
      // header.
      chunk_unpacked = ((std::uint64_t{h[1]} << 8) | h[2]) + 1;
      chunk_packed = 3 + chunk_unpacked;
      resets_dictionary = control == 0x01;
    } else if (lzma) {
      std::size_t header = control >= 0xC0 ? 6 : 5;
      if (n < header) return std::nullopt;
      chunk_unpacked =
          ((std::uint64_t{control & 0x1Fu} << 16) | (std::uint64_t{h[1]} << 8) | h[2]) + 1;
      chunk_packed = header + ((std::uint64_t{h[3]} << 8) | h[4]) + 1;
      resets_dictionary = control >= 0xE0;
      sets_properties = control >= 0xC0;
    } else {
      return std::nullopt;
    }
    // Compared with what is left instead of added up, so that a large size cannot overflow the
    // positions.
    if (chunk_packed > packed_size - pos || chunk_unpacked > unpacked_size - upos)
      return std::nullopt;

    // Settled before the test below, because a cut here moves `ustart` and the current chunk must
    // be measured against the new piece.
    if (lzma && pending) {
      if (sets_properties) cut(pending_pos, pending_upos);
      pending = false;
    }
    if (pos > 0 && resets_dictionary && upos - ustart >= min_unpacked) {
      if (lzma)
        cut(pos, upos);
      else if (!pending) {
        pending = true;
        pending_pos = pos;
        pending_upos = upos;
      }
    }
    pos += chunk_packed;
    upos += chunk_unpacked;
  }
  // No LZMA chunk followed the reset, so the rest is stored bytes that need no properties.
  if (pending) cut(pending_pos, pending_upos);
  // The last piece takes what is left, however short; an empty stream still gives one piece of
  // size zero.
  if (upos > ustart || out.empty()) out.push_back({start, pos - start, ustart, upos - ustart});
  return out;
}

}  // namespace omra::archive::detail
