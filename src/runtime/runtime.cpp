#include "runtime/runtime.hpp"

#include <algorithm>

namespace omra::runtime {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : tasks_({"tasks", options.task_threads, options.idle_timeout}),
      blocking_({"blocking", options.blocking_threads, options.idle_timeout}) {}

bool Runtime::shutdown(std::chrono::milliseconds grace) {
  using clock = std::chrono::steady_clock;
  if (grace == std::chrono::milliseconds::max()) {
    bool ok = long_tasks_.shutdown(grace);
    ok = tasks_.shutdown(grace) && ok;
    return blocking_.shutdown(grace) && ok;
  }
  auto deadline = clock::now() + grace;
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()));
  };
  bool ok = long_tasks_.shutdown(left());
  ok = tasks_.shutdown(left()) && ok;
  ok = blocking_.shutdown(left()) && ok;
  return ok;
}

}  // namespace omra::runtime
