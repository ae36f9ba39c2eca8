/*
 * Appends the suffix to the whole path, so the target's own extension stays.
 */
#include "platform/file_lock.hpp"

namespace omra::platform {

std::filesystem::path FileLock::lock_path(const std::filesystem::path& target) {
  auto path = target;
  path += ".lock";
  return path;
}

}  // namespace omra::platform
