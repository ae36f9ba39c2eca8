/*
 * Turns a request into one canonical text and authenticates it in two ways, with a shared-key MAC
 * or with the device key. Both go through canonical_request_text, so the method, path, time stamp
 * and body passed here must equal those sent.
 */
#include "account/request_signature.hpp"

#include <chrono>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"

namespace omra::account {

std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string canonical_request_text(std::string_view method, std::string_view path,
                                   std::int64_t timestamp, std::string_view body) {
  std::string text;
  // The 88 covers three separators, 64 digest digits and at most 20 characters of time stamp, 87
  // in all, so appending needs no regrowth.
  text.reserve(method.size() + path.size() + 88);
  text.append(method);
  text += ' ';
  text.append(path);
  text += '\n';
  text += std::to_string(timestamp);
  text += '\n';
  text += crypto::digest_hex(crypto::DigestAlgorithm::sha256, body);
  return text;
}

std::expected<std::string, std::string> request_mac(std::string_view request_key_hex,
                                                    std::string_view method, std::string_view path,
                                                    std::int64_t timestamp, std::string_view body) {
  auto key = crypto::hex_decode(request_key_hex);
  if (!key) return std::unexpected("hmac key hex: " + key.error());
  // The check counts decoded bytes while the message counts the digits given: 62 digits decode to
  // 31 bytes and are reported as "got 62".
  if (key->size() != 32) {
    return std::unexpected("hmac key hex: expected 64 hexadecimal digits, got " +
                           std::to_string(request_key_hex.size()));
  }
  const auto mac = crypto::hmac_sha256(*key, canonical_request_text(method, path, timestamp, body));
  return crypto::hex_encode(mac);
}

std::string sign_with_device_key(const DeviceKey& key, std::string_view method,
                                 std::string_view path, std::int64_t timestamp,
                                 std::string_view body) {
  // Signing starts from the seed; the 64-byte signature then becomes 88 base64 characters.
  const auto signature =
      crypto::ed25519_sign(key.seed(), canonical_request_text(method, path, timestamp, body));
  return crypto::base64_encode(signature);
}

}  // namespace omra::account
