// Cutting an LZMA2 stream into pieces that decode on their own. Each chunk header gives the
// chunk's packed and unpacked size and says whether it resets the dictionary; from such a
// reset on, nothing refers back, so a fresh decoder can start there. A piece is at least
// `min_unpacked` bytes long (smaller runs are joined to the one before), so that the pieces
// of a stream with many small blocks stay few.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace omra::archive::detail {

struct Lzma2Segment {
  std::uint64_t packed_offset = 0;  // from the start of the stream
  std::uint64_t packed_size = 0;
  std::uint64_t unpacked_offset = 0;
  std::uint64_t unpacked_size = 0;
};

// Reads `n` bytes at `offset` of the stream into `out`; false when it cannot.
using ChunkReader = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t n)>;

// The pieces of a stream of `packed_size` bytes that must decode to exactly `unpacked_size`
// bytes; nothing when its chunk headers do not add up to that.
std::optional<std::vector<Lzma2Segment>> lzma2_segments(const ChunkReader& read,
                                                        std::uint64_t packed_size,
                                                        std::uint64_t unpacked_size,
                                                        std::uint64_t min_unpacked);

}  // namespace omra::archive::detail
