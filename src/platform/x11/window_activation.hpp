// Bringing another program's top-level window forward on the user's desktop (X11).
#pragma once

#include <string_view>

namespace omra::platform {

// Looks on the default display for a top-level window whose title is exactly `title`
// (UTF-8). When one is found it is restored if minimised, raised and the window manager is
// asked to activate it; the result is true. False when there is no display or no such window.
//
// Installs a process-wide X error handler for its duration: call it before other threads use
// Xlib (start-up does).
bool activate_window_titled(std::string_view title);

}  // namespace omra::platform
