/*
 * Decides whether start-up goes on from the state of a named lock and, if another process holds
 * it, from a window search; both are passed in as functions.
 */
#include "app/single_instance_guard.hpp"

#include "platform/window_activation/window_activation.hpp"

namespace omra::app {

InstanceGuardOps system_instance_guard_ops() {
  return InstanceGuardOps{
      [] { return platform::InstanceLock::acquire(instance_lock_name); },
      [](std::string_view title) { return platform::activate_window_titled(title); }};
}

bool single_instance_guard(const Config& config) {
  return single_instance_guard(config.main_window_title(), system_instance_guard_ops());
}

bool single_instance_guard(std::string_view main_window_title, const InstanceGuardOps& ops) {
  platform::InstanceLock lock = ops.acquire_lock();
  switch (lock.state()) {
    case platform::InstanceLockState::unavailable:
      return true;
    case platform::InstanceLockState::acquired:
      // The lock is a local object, so without this call it would end with the function.
      lock.keep_until_exit();
      return true;
    case platform::InstanceLockState::held_elsewhere:
      break;
  }
  // Searched only when the name is held elsewhere.
  if (ops.activate_window(main_window_title)) return false;  // the lock file closes here
  lock.keep_until_exit();
  return true;
}

}  // namespace omra::app
