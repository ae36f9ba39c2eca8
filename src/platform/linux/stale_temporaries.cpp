/*
 * Tells whether a process id is in use by sending it signal 0, which checks without delivering
 * anything.
 */
#include "platform/stale_temporaries.hpp"

#include <signal.h>

#include <cerrno>
#include <limits>

namespace omra::platform {

bool process_is_running(std::uint64_t pid) {
  // kill would take 0, or a value wrapped to a negative one, as a process group.
  if (pid == 0 || pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  // EPERM, for one, means that the process exists but may not be signalled.
  return errno != ESRCH;
}

}  // namespace omra::platform
