// The commands that ask the operating system directly: `check_windows_supported` and
// `open_subportal`.
#pragma once

#include <string>

#include "config/config.hpp"
#include "json/codec.hpp"
#include "platform/link_opener.hpp"
#include "platform/os_version.hpp"
#include "shell/command_table.hpp"

namespace omra::app {

struct WindowsSupport {
  bool supported = false;
  std::string version;  // "{name} (build {n})"
};

WindowsSupport windows_support(const platform::WindowsVersion& v);
std::string serialize_windows_support(const WindowsSupport& s);

shell::CommandResult check_windows_supported(
    const std::expected<platform::WindowsVersion, std::string>& version);
// Opens the portal page of the build settings in the default browser, without waiting.
shell::CommandResult open_subportal(platform::LinkOpener& links, const Config& config);

}  // namespace omra::app

namespace omra::json {
template <>
struct Record<app::WindowsSupport> {
  static constexpr std::string_view name = "WindowsSupport";
  static constexpr auto fields() {
    using T = app::WindowsSupport;
    return std::make_tuple(required("supported", &T::supported), required("version", &T::version));
  }
};
}  // namespace omra::json
