// Bytes from the cryptographically secure generator, for seeds and nonces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace omra::crypto {

// Error: "random: " followed by OpenSSL's description of the fault (the generator could not be
// seeded, for instance).
std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count);

}  // namespace omra::crypto
