/*
 * Turns passwords into salted PBKDF2 records, checks a password against such a record, and makes
 * random tokens. hash_secret writes the iteration count and salt into the text, and secret_matches
 * reads them back to repeat the same derivation.
 */
#include "site/secrets.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "crypto/hex.hpp"
#include "crypto/hmac.hpp"
#include "crypto/random.hpp"

namespace omra::site {

namespace {

// Used for new records only; a check takes the count from the record, so changing this keeps
// existing ones valid.
constexpr int pbkdf2_iterations = 20000;

std::string pbkdf2_hex(std::string_view secret, std::span<const std::uint8_t> salt,
                       int iterations) {
  std::uint8_t out[32];
  PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(),
                    static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof out, out);
  return crypto::hex_encode(out);
}

}  // namespace

std::string hash_secret(std::string_view secret) {
  auto salt = crypto::random_bytes(16);
  if (!salt) std::abort();
  return "pbkdf2-sha256$" + std::to_string(pbkdf2_iterations) + "$" + crypto::hex_encode(*salt) +
         "$" + pbkdf2_hex(secret, *salt, pbkdf2_iterations);
}

bool secret_matches(std::string_view secret, std::string_view stored) {
  constexpr std::string_view scheme = "pbkdf2-sha256$";
  if (!stored.starts_with(scheme)) return false;
  stored.remove_prefix(scheme.size());
  auto first = stored.find('$');
  // When the first separator is missing, the search starts at npos and finds nothing, so both
  // cases fail in the test below.
  auto second = stored.find('$', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  int iterations = 0;
  try {
    iterations = std::stoi(std::string(stored.substr(0, first)));
  } catch (...) {
    return false;
  }
  auto salt = crypto::hex_decode(stored.substr(first + 1, second - first - 1));
  if (!salt || iterations <= 0) return false;
  const std::string given = pbkdf2_hex(secret, *salt, iterations);
  const std::string_view expected = stored.substr(second + 1);
  // Compares the hexadecimal text, 64 characters for 32 bytes, in constant time once the lengths
  // agree.
  return given.size() == expected.size() &&
         crypto::constant_time_equal(
             std::span(reinterpret_cast<const std::uint8_t*>(given.data()), given.size()),
             std::span(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size()));
}

std::string random_hex(std::size_t bytes) {
  auto random = crypto::random_bytes(bytes);
  if (!random) std::abort();
  return crypto::hex_encode(*random);
}

}  // namespace omra::site
