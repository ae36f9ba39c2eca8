#include "app/setup_hook.hpp"

#include <system_error>

#include "log/logging.hpp"
#include "platform/stale_temporaries.hpp"

namespace omra::app {

std::expected<void, std::string> setup_hook(shell::AppHandle& app, const shell::Folders& folders) {
  auto& log = log::root_logger();
  if (auto paths = folders.launcher_dirs()) {
    std::error_code ignored;
    std::filesystem::create_directories(paths->game_dir, ignored);
    std::filesystem::create_directories(paths->cache_dir, ignored);
    // Settings and account writes that were ended before their rename.
    (void)platform::remove_stale_temporaries(paths->root);
    log.info("launcher dirs ready dirs={}", shell::debug_string(*paths));
  } else {
    // Later commands meet the same failure and answer it themselves.
    log.error("launcher dirs setup failed: {}", paths.error());
  }

  if (app.window_exists(main_window_label)) {
    // On, then off: lifted above other programs' windows once, not pinned there.
    (void)app.show(main_window_label);
    (void)app.unminimize(main_window_label);
    (void)app.set_always_on_top(main_window_label, true);
    (void)app.set_focus(main_window_label);
    (void)app.set_always_on_top(main_window_label, false);
  }
  return {};
}

}  // namespace omra::app
