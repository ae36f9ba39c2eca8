#include "platform/system_error_text.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace omra::platform {

namespace {

// The system's own text for an error code, without the line break it ends with.
std::string windows_message(int code) {
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) return "Unknown error " + std::to_string(code);
  std::wstring_view text(buffer, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.remove_suffix(1);
  std::string out = win::narrow(text);
  ::LocalFree(buffer);
  return out;
}

}  // namespace

std::string system_error_text(const std::error_code& ec) {
  // The system category holds GetLastError codes here; errno values of the C runtime and of
  // the file system library come in the generic one.
  if (ec.category() == std::system_category())
    return windows_message(ec.value()) + " (os error " + std::to_string(ec.value()) + ")";
  if (ec.category() == std::generic_category())
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

std::string errno_text(int err) {
  return system_error_text(std::error_code(err, std::generic_category()));
}

}  // namespace omra::platform
