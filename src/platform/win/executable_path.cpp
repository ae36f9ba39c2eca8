/*
 * Finds the path of the running program's own executable, retrying with a larger buffer while the
 * name does not fit.
 */
#include "platform/executable_path.hpp"

#include <windows.h>

#include <string>

#include "platform/system_error_text.hpp"
#include "platform/win/wide.hpp"

namespace omra::platform {

std::expected<std::filesystem::path, std::string> current_executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(system_error_text(win::last_error()));
    // A name that fills the buffer was cut short.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    // Doubling from 260 runs 520, 1040 and so on to 33280, the first size past this bound; a name
    // filling that is an error.
    if (buffer.size() >= 32768) return std::unexpected(system_error_text(win::last_error()));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace omra::platform
