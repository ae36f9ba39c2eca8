// The machine's physical memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace omra::platform {

struct MemoryStatus {
  std::optional<std::uint64_t> total_bytes;      // none when it cannot be read
  std::optional<std::uint64_t> available_bytes;  // none when it cannot be read
};

// Reads the "MemTotal" and "MemAvailable" lines of a /proc/meminfo text.
MemoryStatus parse_meminfo(std::string_view text);

// The status of this machine, from /proc/meminfo (on Windows, GlobalMemoryStatusEx: the
// physical memory and the part of it available).
MemoryStatus read_memory_status();

}  // namespace omra::platform
