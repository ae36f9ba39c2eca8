// HMAC-SHA256 and the comparison that checks a MAC without leaking where it differs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace omra::crypto {

using HmacSha256 = std::array<std::uint8_t, 32>;

// Any key length works, the empty key included.
HmacSha256 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
HmacSha256 hmac_sha256(std::span<const std::uint8_t> key, std::string_view data);

// Compares in time that depends on the length only; inputs of different lengths are unequal.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace omra::crypto
