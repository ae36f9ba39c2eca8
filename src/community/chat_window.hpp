// The chat window: created only when a page asks for it, never at start-up.
#pragma once

#include "config/config.hpp"
#include "shell/app_handle.hpp"

namespace omra::community {

shell::WindowSpec chat_window_spec(const Config& config);

}  // namespace omra::community
