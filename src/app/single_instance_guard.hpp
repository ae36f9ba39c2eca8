// One launcher per user desktop: every launcher that goes on holds its share of a named lock
// for its whole life; a start that finds the name held looks for the running launcher's main
// window by its exact title, brings it forward and ends. When the lock cannot be had or the
// window is not there (the running one is still starting, or has none any more), start-up
// goes on, and this launcher too keeps the name held until it ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/instance_lock.hpp"

namespace omra::app {

inline constexpr const char* instance_lock_name = "OmraLauncher-SingleInstance-v1";

struct InstanceGuardOps {
  std::function<platform::InstanceLock()> acquire_lock;
  // True when a window with exactly this title was found and brought forward.
  std::function<bool(std::string_view title)> activate_window;
};

// The real lock and the real window search.
InstanceGuardOps system_instance_guard_ops();

// True: start-up goes on. False: another launcher was brought forward; end now with 0.
bool single_instance_guard(const Config& config);
bool single_instance_guard(std::string_view main_window_title, const InstanceGuardOps& ops);

}  // namespace omra::app
