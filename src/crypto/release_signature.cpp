/*
 * Loads the configured release key and checks signatures made over the SHA-256 digest of a file.
 * Both ways of checking end in the same digest verification and differ in how they treat the
 * signature text: `verify_signature` trims it and answers with a bool, while the update functions
 * take it as given and word each failure. The key should come from `update_public_key`, which
 * refuses unusable ones.
 */
#include "crypto/release_signature.hpp"

#include <algorithm>
#include <array>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "text/unicode_text.hpp"

namespace omra::crypto {
namespace {

// Merges bad base64 and a wrong length into nullopt, as the caller only answers yes or no.
std::optional<Ed25519Signature> decode_signature(std::string_view text) {
  const auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != Ed25519Signature{}.size()) return std::nullopt;
  Ed25519Signature signature{};
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

// The 32 raw digest bytes are the signed message, not their hexadecimal text.
bool verify_digest_signature(const ReleaseKey& key, std::span<const std::uint8_t> data,
                             const Ed25519Signature& signature) {
  const Sha256Digest digest = sha256(data);
  return ed25519_verify(key.public_key, digest, signature);
}

}  // namespace

std::optional<ReleaseKey> update_public_key(const Config& config) {
  const auto bytes = base64_decode(config.release_pubkey_b64);
  if (!bytes) return std::nullopt;
  ReleaseKey key{};
  // The length must be settled before the copy, which writes as many bytes as were decoded into a
  // fixed array of 32.
  if (bytes->size() != key.public_key.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
  // The zero placeholder is a curve point, but it is what a build without a key carries.
  if (std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; })) {
    return std::nullopt;
  }
  // Verification with a key that is no curve point would merely return false each time; checking
  // here reports it as not configured instead.
  if (!is_valid_public_key(key.public_key)) return std::nullopt;
  return key;
}

bool verify_signature(const ReleaseKey& key, std::span<const std::uint8_t> data,
                      std::string_view signature_text) {
  const auto signature = decode_signature(text::trim_white_space(signature_text));
  return signature && verify_digest_signature(key, data, *signature);
}

bool verify_signature(const ReleaseKey& key, std::string_view data,
                      std::string_view signature_text) {
  return verify_signature(key, as_bytes(data), signature_text);
}

std::expected<Ed25519Signature, std::string> decode_update_signature(
    std::string_view signature_text) {
  // Not trimmed, unlike in `verify_signature`, so text with a trailing line break goes to the
  // decoder with it.
  const auto bytes = base64_decode(signature_text);
  if (!bytes) return std::unexpected("sig b64: " + bytes.error());
  Ed25519Signature signature{};
  if (bytes->size() != signature.size()) return std::unexpected(std::string("sig not 64 bytes"));
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

std::expected<void, std::string> check_update_signature(const ReleaseKey& key,
                                                        std::span<const std::uint8_t> data,
                                                        const Ed25519Signature& signature) {
  if (!verify_digest_signature(key, data, signature)) {
    return std::unexpected(std::string("signature mismatch"));
  }
  return {};
}

std::expected<void, std::string> check_update_signature(const ReleaseKey& key,
                                                        std::span<const std::uint8_t> data,
                                                        std::string_view signature_text) {
  // Decoding comes first, so a malformed signature is reported by its own error and `data` is not
  // hashed.
  const auto signature = decode_update_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  return check_update_signature(key, data, *signature);
}

}  // namespace omra::crypto
