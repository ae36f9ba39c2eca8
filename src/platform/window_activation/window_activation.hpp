// Bringing another program's top-level window forward on the user's desktop: through Xlib on
// Linux, through the window calls of Windows there.
#pragma once

#include <string_view>

namespace omra::platform {

// Looks for a top-level window whose title is exactly `title` (UTF-8): of any class on
// Windows, on the default display under X11. When one is found it is restored if minimised
// and brought forward (under X11 raised, and the window manager asked to activate it); the
// result is true. False when there is no such window, or under X11 no display.
//
// Under X11 it installs a process-wide X error handler for its duration: call it before other
// threads use Xlib (start-up does).
bool activate_window_titled(std::string_view title);

}  // namespace omra::platform
