#include "platform/link_opener.hpp"

#include "platform/process.hpp"

namespace omra::platform {

DesktopLinkOpener::DesktopLinkOpener(std::string program) : program_(std::move(program)) {}

std::expected<void, std::string> DesktopLinkOpener::open(std::string_view url) {
  if (auto ok = check_web_link(url); !ok) return ok;
  std::string link(url);
  // Detached: the opener hands the link to the browser and is never waited for.
  if (auto started = start_detached(ProcessSpec{program_, {link}, {}}); !started)
    return std::unexpected("failed to open " + link + ": " + started.error());
  return {};
}

}  // namespace omra::platform
