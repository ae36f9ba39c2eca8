/*
 * Computes HMAC-SHA256 through OpenSSL's one-shot MAC call and compares MACs in constant time. A
 * failed computation ends the process, so callers receive a complete MAC or nothing.
 */
#include "crypto/hmac.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/digest.hpp"
#include "crypto/openssl_error.hpp"

namespace omra::crypto {

HmacSha256 hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  // OpenSSL takes a null key as "no key set" and refuses; an empty key is a valid HMAC key.
  static const std::uint8_t no_key_bytes = 0;
  const std::uint8_t* key_bytes = key.empty() ? &no_key_bytes : key.data();
  static const std::uint8_t no_data_bytes = 0;
  const std::uint8_t* data_bytes = data.empty() ? &no_data_bytes : data.data();

  HmacSha256 out{};
  std::size_t written = 0;
  // `written` is checked as well as the returned pointer, so a MAC of any length but 32 bytes is
  // never handed out.
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key_bytes, key.size(), data_bytes,
                data.size(), out.data(), out.size(), &written) == nullptr ||
      written != out.size()) {
    detail::openssl_fatal("HMAC-SHA256");
  }
  return out;
}

HmacSha256 hmac_sha256(std::span<const std::uint8_t> key, std::string_view data) {
  return hmac_sha256(key, as_bytes(data));
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // The early exit reveals only that the lengths differ, not anything about the contents.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace omra::crypto
