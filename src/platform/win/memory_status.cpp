/*
 * Reports total and available physical memory in bytes; a failed query yields a default
 * MemoryStatus.
 */
#include "platform/memory_status.hpp"

#include <windows.h>

namespace omra::platform {

MemoryStatus read_memory_status() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return {};
  return MemoryStatus{status.ullTotalPhys, status.ullAvailPhys};
}

}  // namespace omra::platform
