// 7z archives put together byte by byte, for shapes no packer makes: a header that says what
// the test wants (any sizes, counts and names), with the start header and every CRC right,
// so that the reader gets past its checks to the part under test.
#pragma once

#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace omra::archive::test_image {

inline std::uint32_t crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The format's variable-length number.
inline std::string number(std::uint64_t value) {
  std::string out;
  int extra = 0;
  while (extra < 8 && value >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
  if (extra == 8) {
    out.push_back(static_cast<char>(0xFF));
  } else {
    auto high = static_cast<unsigned>(value >> (8 * extra));
    out.push_back(static_cast<char>((0xFF00u >> extra) | high));
  }
  for (int i = 0; i < extra || (extra == 8 && i < 8); ++i)
    out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

inline std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

inline std::string le64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// A name as the header keeps it: UTF-16LE (ASCII here) and a terminating zero.
inline std::string utf16_name(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  out.append(2, '\0');
  return out;
}

// The archive: start header, the packed streams, then `header` (plain or encoded).
inline std::string archive(std::string_view packed, std::string_view header) {
  std::string tail = le64(packed.size()) + le64(header.size()) + le32(crc(header));
  std::string out("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  out += le32(crc(tail)) + tail;
  out.append(packed);
  out.append(header);
  return out;
}

// A raw LZMA2 stream of `bytes`, end marker included.
inline std::string lzma2(std::string_view bytes) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 0)) throw std::runtime_error("lzma preset");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(bytes.size() + bytes.size() / 2 + 4096, '\0');
  std::size_t used = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             bytes.size(), reinterpret_cast<std::uint8_t*>(out.data()), &used,
                             out.size()) != LZMA_OK)
    throw std::runtime_error("lzma2 encode");
  out.resize(used);
  return out;
}

// A raw LZMA stream (lc 3, lp 0, pb 2) of `bytes`, with its end marker.
inline std::string lzma(std::string_view bytes) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 0)) throw std::runtime_error("lzma preset");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(bytes.size() + bytes.size() / 2 + 4096, '\0');
  std::size_t used = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             bytes.size(), reinterpret_cast<std::uint8_t*>(out.data()), &used,
                             out.size()) != LZMA_OK)
    throw std::runtime_error("lzma encode");
  out.resize(used);
  return out;
}

// The encoded header that packs `plain` as LZMA2; the packed stream is added to the end of
// `packed`.
inline std::string encoded_header(std::string_view plain, std::string& packed) {
  std::string stream = lzma2(plain);
  std::uint64_t pack_pos = packed.size();
  packed += stream;
  std::string h;
  h += '\x17';
  h += '\x06' + number(pack_pos) + number(1) + '\x09' + number(stream.size()) + '\x00';
  h += std::string("\x07\x0B\x01\x00", 4);
  h += std::string("\x01\x21\x21\x01\x18", 5);  // one coder: LZMA2, dictionary 16 MiB
  h += '\x0C' + number(plain.size());
  h += std::string("\x0A\x01", 2) + le32(crc(plain));
  h += std::string("\x00\x00", 2);
  return h;
}

}  // namespace omra::archive::test_image
