/*
 * Converts between UTF-8 and UTF-16 in two passes: one measures, the next fills a string of
 * exactly that length. Lengths are passed explicitly, so no terminator is counted. Empty input
 * returns early because the system calls reject a zero length; a failed conversion also gives an
 * empty string.
 */
#include "platform/win/wide.hpp"

#include <windows.h>

namespace omra::platform::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

// Call it directly after the failing call, before another one can replace the code.
std::error_code last_error() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

}  // namespace omra::platform::win
