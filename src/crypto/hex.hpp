// Hexadecimal text of bytes: digests, MACs and the request key are carried this way.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omra::crypto {

// Two digits per byte, high half first, lower case.
std::string hex_encode(std::span<const std::uint8_t> bytes);

// Accepts upper and lower case digits. Errors: "Odd number of digits", or
// "Invalid character 'g' at position 3" naming the first offending character and its byte index.
std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

}  // namespace omra::crypto
