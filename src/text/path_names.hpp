// Names from downloaded documents that are joined onto a local folder: checked by our own
// rules first, so that no name can climb out of its folder or name another drive.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace omra::text {

// Why a relative path may not be joined to its folder, or nothing when it may. Refused: an
// empty path, a leading "/" or "\", any ':' (drive letters, alternate streams), control
// characters, a trailing separator (the path would name a folder), and any ".." component
// between "/" or "\" separators, and any component that Windows rewrites or reserves
// (`windows_name_problem`). `folder` relaxes the rules for a folder path: it may be
// empty (the folder itself) and may end with a separator.
std::expected<void, std::string> check_relative_path(std::string_view value, bool folder = false);

// Why a text may not be used as one file or folder name, or nothing when it may. Refused:
// an empty name, "." and "..", a "/" or "\" anywhere, any ':', control characters.
std::expected<void, std::string> check_plain_name(std::string_view value);

}  // namespace omra::text
