/*
 * Settles a captured run: an exit code returns it as it is, while a timeout or failure leads to
 * kill and reap, and a failure text then replaces the outputs.
 */
#include "platform/child_process.hpp"

#include <thread>
#include <utility>

namespace omra::platform::detail {

std::expected<CapturedRun, std::string> finish_captured_run(
    ChildProcess& child, CapturedRun run, std::string failure,
    std::chrono::steady_clock::time_point deadline) {
  if (!run.timed_out && failure.empty()) {
    // Both outputs have ended; the child may still linger a moment before it exits.
    for (;;) {
      auto state = child.try_wait();
      if (!state) {
        failure = state.error();
        break;
      }
      if (*state) {
        run.exit_code = **state;
        break;
      }
      // Checked after the query, so a child that has already ended keeps its exit code even past
      // the deadline.
      if (std::chrono::steady_clock::now() >= deadline) {
        run.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (run.exit_code) return run;
  child.kill();
  (void)child.wait();
  if (!failure.empty()) return std::unexpected(failure);
  return run;
}

}  // namespace omra::platform::detail
