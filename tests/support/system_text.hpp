// The system's own text for an error, as the launcher shows it, where Linux and Windows answer
// the same situation with different errors: a folder where a file is written or removed is
// EISDIR or ENOTEMPTY on Linux and "access denied" on Windows, a missing folder of a path is
// ENOENT and "path not found".
#pragma once

#include <string>
#include <system_error>

#include "platform/system_error_text.hpp"

namespace omra::test {

// The Windows error codes the tests meet.
inline constexpr int windows_file_not_found = 2;
inline constexpr int windows_path_not_found = 3;
inline constexpr int windows_access_denied = 5;

inline std::string system_text([[maybe_unused]] int linux_errno,
                               [[maybe_unused]] int windows_code) {
#ifdef _WIN32
  return platform::system_error_text(std::error_code(windows_code, std::system_category()));
#else
  return platform::errno_text(linux_errno);
#endif
}

}  // namespace omra::test
