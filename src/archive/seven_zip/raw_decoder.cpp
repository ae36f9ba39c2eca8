/*
 * Turns one packed range into decoded pieces and passes them to a callback, either by copying or
 * through liblzma's raw decoder. The coder's property bytes are translated into decoder options
 * first, with the dictionary cut down to what the range can use. A loop then refills the input,
 * decodes into the output buffer and hands that on until the wanted bytes are out. Buffers and
 * decoder live in the workspace and are overwritten by the next range, so two calls must not use
 * one workspace at the same time.
 */
#include "archive/seven_zip/raw_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/file_io.hpp"

namespace omra::archive::detail {

namespace {

constexpr std::size_t in_size = 256 * 1024;
constexpr std::size_t out_size = 1024 * 1024;

// Sets the stream up for a new range. The properties are read with at(), which throws when there
// are too few, so they should have passed properties_supported() first.
std::expected<void, DecodeFailure> start_decoder(lzma_stream& stream, const DecodeRange& range) {
  lzma_options_lzma options;
  std::memset(&options, 0, sizeof options);
  // The second entry stays LZMA_VLI_UNKNOWN because liblzma reads the filter list up to that mark.
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (range.method == Method::lzma2) {
    auto declared = lzma2_dictionary_size(range.properties.at(0));
    if (!declared) return std::unexpected(declared.error());
    auto size = dictionary_for(*declared, range);
    if (!size) return std::unexpected(size.error());
    options.dict_size = *size;
    filters[0] = {LZMA_FILTER_LZMA2, &options};
  } else {
    // One byte packs three numbers as (pb * 5 + lp) * 9 + lc: 93 gives lc 3, then 10 is left,
    // which gives lp 0 and pb 2.
    unsigned d = range.properties.at(0);
    options.lc = d % 9;
    d /= 9;
    options.lp = d % 5;
    options.pb = d / 5;
    // The dictionary size follows as four bytes, lowest first: 00 00 80 00 is 8 MiB.
    std::uint32_t declared = 0;
    for (int i = 0; i < 4; ++i)
      declared |= static_cast<std::uint32_t>(range.properties.at(static_cast<std::size_t>(1 + i)))
                  << (8 * i);
    auto size = dictionary_for(declared, range);
    if (!size) return std::unexpected(size.error());
    options.dict_size = *size;
    filters[0] = {LZMA_FILTER_LZMA1, &options};
  }
  lzma_ret r = lzma_raw_decoder(&stream, filters);
  if (r == LZMA_OK) return {};
  return std::unexpected(r == LZMA_MEM_ERROR ? DecodeFailure::memory : DecodeFailure::unsupported);
}

// Reads up to `n` bytes at `offset`; 0 at the end of the file.
std::expected<std::size_t, DecodeError> read_at(int fd, std::uint8_t* buf, std::size_t n,
                                                std::uint64_t offset) {
  auto got = platform::read_at(fd, offset, std::span<char>(reinterpret_cast<char*>(buf), n));
  if (!got) return std::unexpected(DecodeError{DecodeFailure::read, got.error()});
  return *got;
}

}  // namespace

// The dictionary a range needs is never larger than what is decoded of it: no match can
// reach back before the range's start. So it is sized from the bytes wanted, not from the
// size the archive declares (which may be anything), and never above `max_dictionary`.
std::expected<std::uint32_t, DecodeFailure> dictionary_for(std::uint64_t declared,
                                                           const DecodeRange& range) {
  std::uint64_t wanted = std::min(range.wanted, range.unpack_size);
  std::uint64_t size = std::min(declared, wanted);
  // liblzma's minimum applies even to tiny ranges: 100 wanted bytes still get 4096, while 10 MiB
  // wanted of a declared 64 MiB get 10 MiB.
  size = std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN);
  if (size > max_dictionary) return std::unexpected(DecodeFailure::memory);
  return static_cast<std::uint32_t>(size);
}

DecodeWorkspace::DecodeWorkspace() = default;
// LZMA_STREAM_INIT makes this valid even when no range was ever decoded.
DecodeWorkspace::~DecodeWorkspace() { lzma_end(&stream_); }

std::expected<std::uint64_t, DecodeFailure> lzma2_dictionary_size(std::uint8_t property) {
  if (property > 40) return std::unexpected(DecodeFailure::unsupported);
  // The formula below would give 4 GiB here, one more than 32 bits hold.
  if (property == 40) return 0xFFFFFFFFu;
  // Sizes alternate between 2 and 3 times a power of two: 0 gives 4 KiB, 1 gives 6 KiB, 24 gives
  // 16 MiB.
  return static_cast<std::uint64_t>(2u | (property & 1u)) << (property / 2 + 11);
}

bool properties_supported(Method method, const std::vector<std::uint8_t>& properties) {
  switch (method) {
    case Method::copy:
      return properties.empty();
    case Method::lzma2:
      return properties.size() == 1 && properties[0] <= 40;
    case Method::lzma: {
      // Below 225, the pb that start_decoder() derives is at most 4.
      if (properties.size() != 5 || properties[0] >= 9 * 5 * 5) return false;
      unsigned d = properties[0];
      unsigned lc = d % 9, lp = (d / 9) % 5;
      // liblzma limits the sum as well as each part: a byte of 8 means lc 8 and is refused.
      return lc + lp <= LZMA_LCLP_MAX;
    }
  }
  return false;
}

// A piece given to `sink` lies in the workspace's buffer and is overwritten by the next one, so
// the sink must use or copy it before returning.
std::expected<void, DecodeError> decode_range(
    DecodeWorkspace& workspace, int fd, const DecodeRange& range,
    const std::function<bool(const std::uint8_t*, std::size_t)>& sink) {
  std::uint64_t wanted = std::min(range.wanted, range.unpack_size);
  std::uint64_t produced = 0;
  std::uint64_t read_pos = range.pack_offset;
  const std::uint64_t read_end = range.pack_offset + range.pack_size;
  // The buffers grow to what a range needs, up to their full size: most ranges of a real
  // archive take them whole, a small header takes a few bytes.
  auto& out = workspace.out_;
  auto& in = workspace.in_;
  if (out.size() < out_size && out.size() < wanted)
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out_size, wanted)));
  if (in.size() < in_size && in.size() < range.pack_size)
    in.resize(static_cast<std::size_t>(std::min<std::uint64_t>(in_size, range.pack_size)));

  if (range.method == Method::copy) {
    while (produced < wanted) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), wanted - produced));
      auto got = read_at(fd, out.data(), n, read_pos);
      if (!got) return std::unexpected(got.error());
      // The file ended early; without this check the loop would go round forever.
      if (*got == 0) return std::unexpected(DecodeError{DecodeFailure::damaged});
      read_pos += *got;
      produced += *got;
      if (!sink(out.data(), *got)) return {};
    }
    return {};
  }

  lzma_stream& stream = workspace.stream_;
  if (auto started = start_decoder(stream, range); !started)
    return std::unexpected(DecodeError{started.error()});
  // An earlier range may have stopped with input left over, which would otherwise be decoded as
  // the start of this one.
  stream.next_in = nullptr;
  stream.avail_in = 0;
  while (produced < wanted) {
    // Refilled once the decoder has used everything up, since a read overwrites the whole buffer
    // from its start.
    if (stream.avail_in == 0 && read_pos < read_end) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), read_end - read_pos));
      auto got = read_at(fd, in.data(), n, read_pos);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return std::unexpected(DecodeError{DecodeFailure::damaged});
      read_pos += *got;
      stream.next_in = in.data();
      stream.avail_in = *got;
    }
    stream.next_out = out.data();
    // Capped at what is still wanted, so the sink gets no byte beyond it even when the stream
    // holds more.
    stream.avail_out =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), wanted - produced));
    lzma_ret r = lzma_code(&stream, LZMA_RUN);
    auto n = static_cast<std::size_t>(stream.next_out - out.data());
    produced += n;
    // Output is passed on before the result is looked at, so a sink may already hold bytes of a
    // range that then fails.
    if (n > 0 && !sink(out.data(), n)) return {};
    if (r == LZMA_STREAM_END) {
      if (produced < wanted) return std::unexpected(DecodeError{DecodeFailure::damaged});
      break;
    }
    if (r == LZMA_MEM_ERROR) return std::unexpected(DecodeError{DecodeFailure::memory});
    // This includes LZMA_BUF_ERROR, liblzma's answer when repeated calls make no progress.
    if (r != LZMA_OK) return std::unexpected(DecodeError{DecodeFailure::damaged});
    // Out of input with nothing more to give: the range ended before its declared size.
    if (n == 0 && stream.avail_in == 0 && read_pos >= read_end)
      return std::unexpected(DecodeError{DecodeFailure::damaged});
  }
  return {};
}

}  // namespace omra::archive::detail
