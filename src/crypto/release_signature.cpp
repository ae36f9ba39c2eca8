#include "crypto/release_signature.hpp"

#include <algorithm>
#include <array>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"

namespace omra::crypto {
namespace {

// The UTF-8 forms of the characters with the Unicode White_Space property beyond ASCII.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_white_space(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    if (is_ascii_white_space(text.front())) {
      text.remove_prefix(1);
      trimmed = true;
      continue;
    }
    for (const std::string_view space : kWideWhiteSpace) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    if (is_ascii_white_space(text.back())) {
      text.remove_suffix(1);
      trimmed = true;
      continue;
    }
    for (const std::string_view space : kWideWhiteSpace) {
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

std::optional<Ed25519Signature> decode_signature(std::string_view text) {
  const auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != Ed25519Signature{}.size()) return std::nullopt;
  Ed25519Signature signature{};
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

bool verify_digest_signature(const ReleaseKey& key, std::span<const std::uint8_t> data,
                             const Ed25519Signature& signature) {
  const Sha256Digest digest = sha256(data);
  return ed25519_verify(key.public_key, digest, signature);
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<ReleaseKey> update_public_key(const Config& config) {
  const auto bytes = base64_decode(config.release_pubkey_b64);
  if (!bytes) return std::nullopt;
  ReleaseKey key{};
  if (bytes->size() != key.public_key.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), key.public_key.begin());
  // The zero placeholder is a curve point, but it is what a build without a key carries.
  if (std::all_of(bytes->begin(), bytes->end(), [](std::uint8_t b) { return b == 0; })) {
    return std::nullopt;
  }
  if (!is_valid_public_key(key.public_key)) return std::nullopt;
  return key;
}

bool verify_signature(const ReleaseKey& key, std::span<const std::uint8_t> data,
                      std::string_view signature_text) {
  const auto signature = decode_signature(trim_white_space(signature_text));
  return signature && verify_digest_signature(key, data, *signature);
}

bool verify_signature(const ReleaseKey& key, std::string_view data,
                      std::string_view signature_text) {
  return verify_signature(key, as_bytes(data), signature_text);
}

std::expected<Ed25519Signature, std::string> decode_update_signature(
    std::string_view signature_text) {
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
  const auto signature = decode_update_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  return check_update_signature(key, data, *signature);
}

}  // namespace omra::crypto
