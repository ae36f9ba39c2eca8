// Opening a link with the desktop's default handler (the browser, the mail or phone program).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace omra::platform {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Hands the link to the handler and returns without waiting for the browser.
  virtual std::expected<void, std::string> open(std::string_view url) = 0;
};

// Only http and https links with a host, and mailto: and tel: links, are opened; the text
// names what was refused.
std::expected<void, std::string> check_web_link(std::string_view url);

#ifdef _WIN32
inline constexpr const char* default_link_program = "";
#else
inline constexpr const char* default_link_program = "xdg-open";
#endif

// Starts the desktop's opener program ("xdg-open") detached, with the link as its one
// argument, never through a shell. On Windows an empty program hands the link to the shell's
// handler for its scheme (ShellExecuteW "open"); a named one is started without a console.
class DesktopLinkOpener : public LinkOpener {
 public:
  explicit DesktopLinkOpener(std::string program = default_link_program);
  std::expected<void, std::string> open(std::string_view url) override;

 private:
  std::string program_;
};

// The process-wide opener the launcher uses for every link.
LinkOpener& desktop_link_opener();

}  // namespace omra::platform
