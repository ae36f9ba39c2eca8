#include "crypto/random.hpp"

#include <gtest/gtest.h>

namespace omra::crypto {
namespace {

TEST(RandomBytes, GivesTheCountAskedForAndFreshBytesEachTime) {
  EXPECT_TRUE(random_bytes(0).value().empty());
  const auto first = random_bytes(32);
  const auto second = random_bytes(32);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(first->size(), 32u);
  // Two equal 256-bit draws would mean the generator is not random at all.
  EXPECT_NE(*first, *second);
  EXPECT_NE(*first, std::vector<std::uint8_t>(32, 0));
}

}  // namespace
}  // namespace omra::crypto
