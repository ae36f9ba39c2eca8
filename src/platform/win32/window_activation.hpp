// Bringing another program's top-level window forward on the user's desktop (Windows).
#pragma once

#include <string_view>

namespace omra::platform {

// Looks for a top-level window of any class whose title is exactly `title` (UTF-8). When one
// is found it is restored if minimised and brought to the foreground; the result is true.
// False when there is no such window.
bool activate_window_titled(std::string_view title);

}  // namespace omra::platform
