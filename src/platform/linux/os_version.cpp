#include "platform/os_version.hpp"

namespace omra::platform {

std::expected<WindowsVersion, std::string> read_windows_version() {
  // Only Windows has these numbers; the page treats this failure as a supported system.
  return std::unexpected(std::string(os_version_error));
}

}  // namespace omra::platform
