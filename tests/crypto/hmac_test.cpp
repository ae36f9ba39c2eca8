/*
 * Checks HMAC-SHA-256 against known answers and the byte comparison that goes with it. The table
 * runs through keys shorter and longer than the 64-byte hash block, because the two are prepared
 * differently. The text overload is then compared with the byte one, and the comparison is tried
 * on content and on length.
 */
#include "crypto/hmac.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hex.hpp"
#include "support/text_bytes.hpp"

namespace omra::crypto {
namespace {

using test::bytes_of;

std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count) {
  return std::vector<std::uint8_t>(count, byte);
}

// One known answer: the name labels failures, and hex is the full 32-byte MAC as 64 lower-case
// digits.
struct MacCase {
  const char* name;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> data;
  std::string hex;
};

TEST(HmacSha256, KnownAnswers) {
  std::vector<std::uint8_t> counting_key;
  // Gives the 25 bytes 0x01 to 0x19.
  for (std::uint8_t i = 1; i <= 25; ++i) counting_key.push_back(i);
  // A 131-byte key is over the block size and is first replaced by its own 32-byte hash; shorter
  // keys, the empty one included, are filled up with zero bytes.
  const std::vector<MacCase> cases = {
      {"rfc4231 case 1", repeated(0x0b, 20), bytes_of("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"rfc4231 case 2", bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"rfc4231 case 3", repeated(0xaa, 20), repeated(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"rfc4231 case 4", counting_key, repeated(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"rfc4231 case 6: key longer than a block", repeated(0xaa, 131),
       bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"rfc4231 case 7", repeated(0xaa, 131),
       bytes_of("This is a test using a larger than block-size key and a larger than block-size "
                "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"empty key and empty data",
       {},
       {},
       "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex_encode(hmac_sha256(c.key, c.data)), c.hex);
  }
}

TEST(HmacSha256, TextOverloadHashesTheSameBytes) {
  EXPECT_EQ(hmac_sha256(bytes_of("Jefe"), "what do ya want for nothing?"),
            hmac_sha256(bytes_of("Jefe"), bytes_of("what do ya want for nothing?")));
}

// Checks the answers only and measures no time. The differing byte is placed at either end, so a
// comparison that skipped the first or the last position would be noticed.
TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const std::vector<std::uint8_t> a = {1, 2, 3, 4};
  const std::vector<std::uint8_t> same = {1, 2, 3, 4};
  const std::vector<std::uint8_t> last_differs = {1, 2, 3, 5};
  const std::vector<std::uint8_t> first_differs = {0, 2, 3, 4};
  const std::vector<std::uint8_t> prefix = {1, 2, 3};
  const std::vector<std::uint8_t> empty;
  EXPECT_TRUE(constant_time_equal(a, same));
  EXPECT_FALSE(constant_time_equal(a, last_differs));
  EXPECT_FALSE(constant_time_equal(a, first_differs));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(constant_time_equal(a, prefix));
  EXPECT_FALSE(constant_time_equal(empty, a));
  // Two empty inputs count as equal, so a caller that needs a value to be present must check that
  // separately.
  EXPECT_TRUE(constant_time_equal(empty, empty));
}

}  // namespace
}  // namespace omra::crypto
