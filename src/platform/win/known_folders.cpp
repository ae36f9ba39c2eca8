#include "platform/known_folders.hpp"

// clang-format off
// The system headers build on one another: this order.
#include <initguid.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

namespace omra::platform {

std::optional<std::filesystem::path> roaming_app_data_dir() {
  wchar_t* folder = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && folder != nullptr) out = std::filesystem::path(folder);
  // The buffer is the caller's to free even when the call failed.
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace omra::platform
