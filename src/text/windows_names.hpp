// The one rule for names that the game client's system would rewrite or take for a device.
// Windows drops a trailing '.' or ' ' from a name ("a." and "a" are the same file, ".. " is
// the parent folder), and the device names CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to
// LPT9 open the device whatever the letter case and whatever extension follows ("nul.txt").
// Files are written and checked on every platform as if they were on that system.
#pragma once

#include <optional>
#include <string_view>

namespace omra::text {

// Why one path component (no separators) may not be used as a file or folder name, or
// nothing when it may. "." and ".." are not judged here: each check treats them itself.
std::optional<std::string_view> windows_name_problem(std::string_view component);

}  // namespace omra::text
