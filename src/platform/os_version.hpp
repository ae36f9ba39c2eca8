// The version numbers of the running Windows system.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace omra::platform {

struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

inline constexpr const char* os_version_error = "could not read OS version";

// Fails with `os_version_error` when the system cannot tell, which is always the case on a
// system that is not Windows.
std::expected<WindowsVersion, std::string> read_windows_version();

}  // namespace omra::platform
