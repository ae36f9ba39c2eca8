// Standard base64 (A-Z a-z 0-9 + /) with "=" padding, the form of keys and signatures.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omra::crypto {

// Padded, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict: accepts exactly the texts `base64_encode` produces. Refused are characters outside the
// standard alphabet (the URL-safe "-" and "_", white space), missing or extra padding, "=" before
// the end, and unused trailing bits that are not zero. Errors:
//   "Invalid symbol {byte}, offset {offset}."       (byte as its decimal value)
//   "Invalid input length."                         (a lone symbol in the last group)
//   "Invalid last symbol {byte}, offset {offset}."  (non-zero unused bits)
//   "Invalid padding."
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace omra::crypto
