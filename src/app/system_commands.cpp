/*
 * Turns a Windows version into a display name and a supported flag, and opens the configured
 * portal link, giving failures back as error text.
 */
#include "app/system_commands.hpp"

namespace omra::app {

namespace {

std::string windows_name(const platform::WindowsVersion& v) {
  if (v.major == 6) {
    switch (v.minor) {
      case 1:
        return "Windows 7";
      case 2:
        return "Windows 8";
      case 3:
        return "Windows 8.1";
      default:
        return "Windows";
    }
  }
  // Windows 11 still reports major 10, so the build decides: 22631 is named Windows 11, 19045
  // Windows 10.
  if (v.major == 10) return v.build >= 22000 ? "Windows 11" : "Windows 10";
  return "Windows";
}

}  // namespace

WindowsSupport windows_support(const platform::WindowsVersion& v) {
  WindowsSupport s;
  s.version = windows_name(v) + " (build " + std::to_string(v.build) + ")";
  // Build 17763 of major 10 passes and 17762 does not; a major above 10 passes whatever its build.
  s.supported = v.major > 10 || (v.major == 10 && v.build >= 17763);
  return s;
}

std::string serialize_windows_support(const WindowsSupport& s) { return json::to_json(s); }

shell::CommandResult check_windows_supported(
    const std::expected<platform::WindowsVersion, std::string>& version) {
  // The fixed text replaces the query's own error. An unsupported system is still a successful
  // answer, with the flag false.
  if (!version) return std::unexpected(std::string(platform::os_version_error));
  return serialize_windows_support(windows_support(*version));
}

shell::CommandResult open_subportal(platform::LinkOpener& links, const Config& config) {
  if (auto opened = links.open(config.portal_url); !opened) return std::unexpected(opened.error());
  return shell::null_result();
}

}  // namespace omra::app
