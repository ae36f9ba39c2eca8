#include "platform/stale_temporaries.hpp"

#include <windows.h>

#include <limits>

namespace omra::platform {

bool process_is_running(std::uint64_t pid) {
  if (pid == 0 || pid > std::numeric_limits<DWORD>::max()) return false;
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // No such process: the id is refused as a parameter. Any other refusal (access) means it
  // is there.
  if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool ended = ::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  ::CloseHandle(process);
  return !ended;
}

}  // namespace omra::platform
