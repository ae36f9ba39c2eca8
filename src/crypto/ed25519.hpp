// Ed25519 (pure, without prehash or context): keys from 32-byte seeds, signing, verifying, and
// the check that 32 bytes name a point of the curve at all.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace omra::crypto {

using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
// R followed by S.
using Ed25519Signature = std::array<std::uint8_t, 64>;

Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed);

Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message);
Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::string_view message);

// False for every failure: wrong key, altered message, malformed signature, S not below the
// group order, or a key that is not a curve point.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature);
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const Ed25519Signature& signature);

// True when the bytes decompress to a point of the curve: the y coordinate is below the field
// prime, (y^2 - 1) / (d y^2 + 1) has a square root x, and the sign bit is not set for x = 0.
// OpenSSL accepts any 32 bytes as a public key, so configured keys are checked with this.
bool is_valid_public_key(const Ed25519PublicKey& key);

}  // namespace omra::crypto
