/*
 * Checks the reading of total and available memory, first from sample texts in the form of
 * /proc/meminfo and then from the running system.
 */
#include "platform/memory_status.hpp"

#include <gtest/gtest.h>

namespace omra::platform {
namespace {

TEST(ParseMeminfo, ReadsTotalAndAvailable) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> available;
  };
  // The kB of this format are 1024 bytes, so 4096 kB becomes 4194304. The two fields stand apart:
  // one that is missing or malformed leaves the other intact. The twenty-digit total exceeds 64
  // bits and gives no value instead of wrapping round.
  const Case cases[] = {
      {"MemTotal:       16318532 kB\nMemFree:         1034236 kB\nMemAvailable:    9216000 kB\n",
       16318532ull * 1024, 9216000ull * 1024},
      {"MemFree: 1 kB\nMemAvailable: 2048 kB\nMemTotal: 4096 kB", 4096ull * 1024, 2048ull * 1024},
      {"MemTotal: 1024 kB\n", 1024ull * 1024, std::nullopt},  // old kernels lack MemAvailable
      {"", std::nullopt, std::nullopt},
      {"MemTotal: lots kB\nMemAvailable: 12 MB\n", std::nullopt, std::nullopt},
      {"MemTotal: 99999999999999999999 kB\n", std::nullopt, std::nullopt},
      {"MemTotal:\t2048 kB\r\nMemAvailable:\t1024 kB\r\n", 2048ull * 1024, 1024ull * 1024},
  };
  for (const auto& c : cases) {
    auto s = parse_meminfo(c.text);
    EXPECT_EQ(s.total_bytes, c.total) << c.text;
    EXPECT_EQ(s.available_bytes, c.available) << c.text;
  }
}

TEST(ReadMemoryStatus, ThisMachineHasSomeMemory) {
  auto s = read_memory_status();
  ASSERT_TRUE(s.total_bytes.has_value());
  EXPECT_GT(*s.total_bytes, 0u);
}

}  // namespace
}  // namespace omra::platform
