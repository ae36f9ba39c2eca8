// The publisher's release key and the check of its signatures on downloaded files (the game
// client manifest, the modpack manifest, the launcher update). The publisher signs the SHA-256
// digest of the file, never the file itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "crypto/ed25519.hpp"

namespace omra::crypto {

// A configured release key: 32 bytes known to be a point of the curve.
struct ReleaseKey {
  Ed25519PublicKey public_key;
};

// Decodes `config.release_pubkey_b64` on every call. Nullopt ("not configured") when the text is
// not strict padded base64, is not 32 bytes, is the all-zero placeholder, or is no curve point.
std::optional<ReleaseKey> update_public_key(const Config& config);

// True when `signature_text` (padded standard base64 of 64 bytes; white space at either end is
// ignored, so a .sig file's final line break does no harm) is the key's signature over the
// SHA-256 digest of `data`. False on every defect.
bool verify_signature(const ReleaseKey& key, std::span<const std::uint8_t> data,
                      std::string_view signature_text);
bool verify_signature(const ReleaseKey& key, std::string_view data,
                      std::string_view signature_text);

// The update install's steps, which word each failure. The signature is decoded before the
// download starts, as given, without trimming:
//   "sig b64: " followed by the base64 decoder's error text, or "sig not 64 bytes".
std::expected<Ed25519Signature, std::string> decode_update_signature(
    std::string_view signature_text);

// After the download: "signature mismatch" unless the signature is over the digest of `data`.
std::expected<void, std::string> check_update_signature(const ReleaseKey& key,
                                                        std::span<const std::uint8_t> data,
                                                        const Ed25519Signature& signature);

// Both steps in one.
std::expected<void, std::string> check_update_signature(const ReleaseKey& key,
                                                        std::span<const std::uint8_t> data,
                                                        std::string_view signature_text);

}  // namespace omra::crypto
