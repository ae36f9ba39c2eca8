/*
 * Converts bytes to hexadecimal text and back. Decoding checks the length, then reads digit pairs
 * and stops at the first bad one, whose byte and index go into the error text.
 */
#include "crypto/hex.hpp"

#include <cstdio>

#include "text/unicode_text.hpp"

namespace omra::crypto {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Digits give 0 to 15, so a negative result is enough to mark any other character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offending byte is shown as the character with that code point (so 0xE9 reads as 'é'),
// quoted, with control characters and the quote itself escaped, so that the message stays one
// readable line whatever the input held.
std::string quoted_character(unsigned char byte) {
  std::string out = "'";
  switch (byte) {
    case '\0':
      out += "\\0";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\'':
      out += "\\'";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F) || byte == 0xAD) {
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(byte));
        out += escaped;
      } else {
        text::append_utf8(out, byte);
      }
  }
  out += '\'';
  return out;
}

std::string invalid_character(std::string_view text, std::size_t index) {
  return "Invalid character " + quoted_character(static_cast<unsigned char>(text[index])) +
         " at position " + std::to_string(index);
}

}  // namespace

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // 0x3C picks index 3, then index 12, giving "3c".
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
  // Checked before any digit, so "xyz" reports its length and not the 'x'. Empty text passes and
  // decodes to an empty vector.
  if (text.size() % 2 != 0) {
    return std::unexpected(std::string("Odd number of digits"));
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    // The high digit is rejected before the low one is looked at, which keeps the reported
    // position the first offending one.
    if (high < 0) return std::unexpected(invalid_character(text, i));
    const int low = digit_value(text[i + 1]);
    if (low < 0) return std::unexpected(invalid_character(text, i + 1));
    // For "aF", high is 10 and low is 15: 160 | 15 = 175, or 0xAF.
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return out;
}

}  // namespace omra::crypto
