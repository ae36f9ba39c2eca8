// Decoding one packed range of a 7z archive: a plain copy, an LZMA stream or a run of LZMA2
// chunks that starts at a dictionary reset, read from the archive with positional reads so
// that several threads can decode ranges of the same file at once.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <system_error>
#include <vector>

namespace omra::archive::detail {

enum class Method { copy, lzma, lzma2 };

struct DecodeRange {
  Method method = Method::copy;
  std::vector<std::uint8_t> properties;  // the coder's own: 5 bytes for LZMA, 1 for LZMA2
  std::uint64_t pack_offset = 0;         // from the start of the archive file
  std::uint64_t pack_size = 0;
  std::uint64_t unpack_size = 0;  // what the range decodes to
  std::uint64_t wanted = 0;       // decoding stops after this many bytes (at most unpack_size)
};

enum class DecodeFailure { read, damaged, memory, unsupported };

struct DecodeError {
  DecodeFailure kind;
  std::error_code err = {};  // of a failed read
};

// The largest dictionary one decoder takes. A client packs with a few tens of MiB; a range
// that needs more history than this is refused as too large to unpack, not reserved.
inline constexpr std::uint64_t max_dictionary = std::uint64_t{1} << 30;

// The dictionary that decoding `range` needs, from the size its coder declares: no more than
// the bytes wanted of it; `memory` when that is above `max_dictionary`.
std::expected<std::uint32_t, DecodeFailure> dictionary_for(std::uint64_t declared,
                                                           const DecodeRange& range);

// The buffers and the decoder of one thread, kept from range to range.
class DecodeWorkspace {
 public:
  DecodeWorkspace();
  ~DecodeWorkspace();
  DecodeWorkspace(const DecodeWorkspace&) = delete;
  DecodeWorkspace& operator=(const DecodeWorkspace&) = delete;

 private:
  friend std::expected<void, DecodeError> decode_range(
      DecodeWorkspace&, int, const DecodeRange&,
      const std::function<bool(const std::uint8_t*, std::size_t)>&);
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> out_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

// The LZMA2 dictionary size that a property byte names; nothing for a byte above 40.
std::expected<std::uint64_t, DecodeFailure> lzma2_dictionary_size(std::uint8_t property);

// Whether the coder's properties are ones the decoder takes.
bool properties_supported(Method method, const std::vector<std::uint8_t>& properties);

// Decodes `range` from `fd`, handing each decoded piece in order to `sink`; a sink that
// answers false ends the decoding early (with success). The range is damaged when it ends
// before `wanted` bytes came out.
std::expected<void, DecodeError> decode_range(
    DecodeWorkspace& workspace, int fd, const DecodeRange& range,
    const std::function<bool(const std::uint8_t*, std::size_t)>& sink);

}  // namespace omra::archive::detail
