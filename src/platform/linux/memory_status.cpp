/*
 * Reads /proc/meminfo whole and has parse_meminfo interpret it; if it cannot be opened, a default
 * MemoryStatus is returned.
 */
#include "platform/memory_status.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace omra::platform {

MemoryStatus read_memory_status() {
  std::ifstream in("/proc/meminfo", std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_meminfo(text);
}

}  // namespace omra::platform
