#include "crypto/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "crypto/digest.hpp"

namespace omra::crypto {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> decode_table = make_decode_table();

std::string symbol_error(const char* what, unsigned char byte, std::size_t offset) {
  return std::string(what) + " " + std::to_string(byte) + ", offset " + std::to_string(offset) +
         ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock writes the padded standard form without line breaks, plus a NUL. It counts
  // in int, so long input goes in whole groups of three bytes at a time.
  constexpr std::size_t chunk = 3 * (1u << 20);
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
    const std::size_t length = std::min(chunk, bytes.size() - offset);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        bytes.data() + offset, static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  // Symbols run up to the first "="; everything from there on must be padding.
  std::size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    const auto byte = static_cast<unsigned char>(text[symbols]);
    if (decode_table[byte] < 0) {
      return std::unexpected(symbol_error("Invalid symbol", byte, symbols));
    }
    ++symbols;
  }
  for (std::size_t i = symbols; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '=') continue;
    if (decode_table[byte] < 0) {
      return std::unexpected(symbol_error("Invalid symbol", byte, i));
    }
    // A symbol after "=": the padding was not at the end, so the "=" is the fault.
    return std::unexpected(symbol_error("Invalid symbol", '=', symbols));
  }
  const std::size_t padding = text.size() - symbols;

  const std::size_t tail = symbols % 4;
  if (tail == 1) {
    // Six bits cannot make a byte, whatever padding follows.
    return std::unexpected(std::string("Invalid input length."));
  }
  const std::size_t expected_padding = tail == 0 ? 0 : 4 - tail;
  if (padding != expected_padding) {
    return std::unexpected(std::string("Invalid padding."));
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    bits =
        (bits << 6) | static_cast<std::uint32_t>(decode_table[static_cast<unsigned char>(text[i])]);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // Left-over bits of the last symbol carry nothing; a canonical encoder writes them as zero,
  // and accepting others would let one signature have several texts.
  if (bits != 0) {
    const std::size_t last = symbols - 1;
    return std::unexpected(
        symbol_error("Invalid last symbol", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace omra::crypto
