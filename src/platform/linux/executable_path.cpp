/*
 * Finds the running program's own path by reading the /proc/self/exe link, and returns a failure
 * as text.
 */
#include "platform/executable_path.hpp"

#include <system_error>

#include "platform/system_error_text.hpp"

namespace omra::platform {

std::expected<std::filesystem::path, std::string> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(system_error_text(ec));
  return path;
}

}  // namespace omra::platform
