// Runs once when the window host is ready: prepares the data folder and the channel's
// folders, then brings the main window to the front. It never reports failure.
#pragma once

#include <expected>
#include <string>

#include "shell/app_handle.hpp"
#include "shell/folders.hpp"

namespace omra::app {

inline constexpr const char* main_window_label = "main";

std::expected<void, std::string> setup_hook(shell::AppHandle& app, const shell::Folders& folders);

}  // namespace omra::app
