/*
 * Asks ntdll, which is already loaded in the process, for the major, minor and build numbers of
 * Windows. The function is looked up at run time, and each failing step returns the same
 * os_version_error text.
 */
#include "platform/os_version.hpp"

#include <windows.h>

namespace omra::platform {

std::expected<WindowsVersion, std::string> read_windows_version() {
  // Unlike GetVersionEx, this answers the real version whatever the program's manifest says.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::unexpected(std::string(os_version_error));
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version == nullptr) return std::unexpected(std::string(os_version_error));
  OSVERSIONINFOW info{};
  // The size must be set before the call, which uses it to recognise the structure.
  info.dwOSVersionInfoSize = sizeof info;
  if (rtl_get_version(&info) != 0) return std::unexpected(std::string(os_version_error));
  return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

}  // namespace omra::platform
