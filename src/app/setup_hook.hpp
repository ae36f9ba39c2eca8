// Runs once when the window host is ready: prepares the data folder and the channel's
// folders, then brings the main window to the front. It never reports failure.
#pragma once

#include <expected>
#include <string>

#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"
#include "shell/folders.hpp"

namespace omra::app {

inline constexpr const char* main_window_label = "main";

std::expected<void, std::string> setup_hook(shell::AppHandle& app, const shell::Folders& folders);

// The hook as the window host calls it, on the main thread before the event loop: its steps
// run in their order on `blocking`, so that a disk that stalls the folder work (as one does
// for a second right after a build) holds back neither the main loop nor the window's first
// frame. The window is already shown by then, and every command resolves the folders itself.
// Where the pool refuses the job, the steps run here. `app` and `folders` must outlive the
// pool's jobs.
std::expected<void, std::string> start_setup_hook(shell::AppHandle& app,
                                                  const shell::Folders& folders,
                                                  runtime::TaskPool& blocking);

}  // namespace omra::app
