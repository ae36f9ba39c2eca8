#include "platform/link_opener.hpp"

// clang-format off
// The system headers build on one another: this order.
#include <windows.h>
#include <shellapi.h>
#include <objbase.h>
// clang-format on

#include "platform/process.hpp"
#include "platform/system_error_text.hpp"
#include "platform/win/wide.hpp"

namespace omra::platform {

DesktopLinkOpener::DesktopLinkOpener(std::string program) : program_(std::move(program)) {}

std::expected<void, std::string> DesktopLinkOpener::open(std::string_view url) {
  if (auto ok = check_web_link(url); !ok) return ok;
  std::string link(url);
  if (!program_.empty()) {
    if (auto started = start_detached(ProcessSpec{program_, {link}, {}}); !started)
      return std::unexpected("failed to open " + link + ": " + started.error());
    return {};
  }
  // The handler registered for the link's scheme; the check above keeps it to web, e-mail
  // and telephone links. Some handlers are COM objects, which need COM on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", win::widen(link).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  const auto error = win::last_error();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (result <= 32)
    return std::unexpected("failed to open " + link + ": " + system_error_text(error));
  return {};
}

}  // namespace omra::platform
