/*
 * Shuts the runtime down in a fixed order under one time budget: hooks, long tasks, task pool,
 * blocking pool.
 */
#include "runtime/runtime.hpp"

#include <algorithm>

namespace omra::runtime {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : tasks_({"tasks", options.task_threads, options.idle_timeout}),
      blocking_({"blocking", options.blocking_threads, options.idle_timeout}) {}

void Runtime::on_shutdown(std::function<void()> stop) {
  std::lock_guard lock(hooks_mutex_);
  shutdown_hooks_.push_back(std::move(stop));
}

bool Runtime::shutdown(std::chrono::milliseconds grace) {
  using clock = std::chrono::steady_clock;
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(hooks_mutex_);
    hooks.swap(shutdown_hooks_);
  }
  // Run without the mutex, so a hook may register another; that one waits for a later shutdown.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
  // Added to the current time, this value would overflow the deadline.
  if (grace == std::chrono::milliseconds::max()) {
    bool ok = long_tasks_.shutdown(grace);
    ok = tasks_.shutdown(grace) && ok;
    return blocking_.shutdown(grace) && ok;
  }
  auto deadline = clock::now() + grace;
  // With 500 ms of grace and 300 spent on long tasks, 200 remain for the pools; never below zero.
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()));
  };
  bool ok = long_tasks_.shutdown(left());
  // The call stands before `&&` so that it happens even after an earlier timeout.
  ok = tasks_.shutdown(left()) && ok;
  ok = blocking_.shutdown(left()) && ok;
  return ok;
}

}  // namespace omra::runtime
