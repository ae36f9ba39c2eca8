/*
 * Fills a vector from OpenSSL's generator in chunks that fit an int; a failure in any chunk
 * discards the whole result.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "crypto/openssl_error.hpp"

namespace omra::crypto {

std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  // RAND_bytes counts in int.
  constexpr std::size_t max_chunk = INT_MAX;
  // A count of 0 skips the loop and returns an empty vector without asking the generator.
  for (std::size_t offset = 0; offset < count;) {
    const std::size_t length = std::min(max_chunk, count - offset);
    if (RAND_bytes(out.data() + offset, static_cast<int>(length)) != 1) {
      return std::unexpected("random: " + detail::take_openssl_error());
    }
    offset += length;
  }
  return out;
}

}  // namespace omra::crypto
