/*
 * Hands the replacement of the launcher's file to a separate process. The batch runner renders a
 * script, writes it into the plan's folder and passes a cmd.exe command line to the injected start
 * function; the POSIX runner copies the plan into a request for `platform::start_self_replace`. In
 * both, `check` touches no file, so a caller can ask it long before `start`. `system_swap_runner`
 * chooses between them at compile time.
 */
#include "updater/swap_runner.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/file_io.hpp"
#include "platform/self_replace.hpp"
#include "platform/system_error_text.hpp"
#include "text/utf8_path.hpp"
#include "updater/swap_script.hpp"

namespace omra::updater {

namespace {

std::expected<void, UpdateError> write_text_file(const std::filesystem::path& path,
                                                 const std::string& text) {
  if (auto written = platform::write_file_atomically(path, text); !written)
    return std::unexpected(UpdateError::file(platform::system_error_text(written.error())));
  return {};
}

}  // namespace

BatchSwapRunner::BatchSwapRunner(StartProgram start_program)
    : start_program_(std::move(start_program)) {}

// Rendering is the whole check: the text is thrown away, and a plan passes here exactly when
// `start` would get past its own rendering.
std::expected<void, UpdateError> BatchSwapRunner::check(const SwapPlan& plan) const {
  auto script =
      render_swap_bat(text::path_to_utf8(plan.exe_name), text::path_to_utf8(plan.staged_name));
  if (!script) return std::unexpected(script.error());
  return {};
}

std::expected<void, UpdateError> BatchSwapRunner::start(const SwapPlan& plan) const {
  auto script =
      render_swap_bat(text::path_to_utf8(plan.exe_name), text::path_to_utf8(plan.staged_name));
  if (!script) return std::unexpected(script.error());
  const auto path = plan.folder / swap_bat_name;
  if (auto written = write_text_file(path, *script); !written) return written;
  // The working directory has to be the plan's folder, because the script names the executable,
  // the staged file and swap.log without a path.
  auto started = start_program_({"cmd.exe", "/c", text::path_to_utf8(path)}, plan.folder);
  if (!started) return std::unexpected(UpdateError::file(started.error()));
  return {};
}

#ifndef _WIN32
PosixSwapRunner::PosixSwapRunner(pid_t launcher_pid, Timing timing)
    : launcher_pid_(launcher_pid), timing_(timing) {}

std::expected<void, UpdateError> PosixSwapRunner::check(const SwapPlan&) const { return {}; }

std::expected<void, UpdateError> PosixSwapRunner::start(const SwapPlan& plan) const {
  platform::SelfReplace replace;
  replace.folder = plan.folder;
  replace.exe_name = plan.exe_name;
  replace.staged_name = plan.staged_name;
  replace.launcher_pid = launcher_pid_;
  replace.wait_seconds = timing_.wait_seconds;
  replace.retry_pause_seconds = timing_.retry_pause_seconds;
  auto started = platform::start_self_replace(replace);
  if (!started) return std::unexpected(UpdateError::file(started.error()));
  return {};
}

#endif

const SwapRunner& system_swap_runner() {
#ifdef _WIN32
  static const BatchSwapRunner runner(
      [](const std::vector<std::string>& argv, const std::filesystem::path& working_dir) {
        return platform::start_detached(argv, working_dir);
      });
#else
  // Built on the first call and kept, so the process id is read once and the returned reference
  // stays valid for later callers.
  static const PosixSwapRunner runner(::getpid());
#endif
  return runner;
}

}  // namespace omra::updater
