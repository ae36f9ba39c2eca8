// Who runs the swap once the new launcher has been written: a script outside the launcher
// process, since the running executable can only be replaced after the process has ended.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "updater/update_error.hpp"

namespace omra::updater {

struct SwapPlan {
  // The launcher folder: holds both files, the script and its log.
  std::filesystem::path folder;
  // Plain file names inside `folder`.
  std::filesystem::path exe_name;
  std::filesystem::path staged_name;
};

class SwapRunner {
 public:
  virtual ~SwapRunner() = default;
  // Refuses names this runner's script cannot carry; the install asks before it downloads.
  virtual std::expected<void, UpdateError> check(const SwapPlan& plan) const = 0;
  // Writes the script into the folder and starts it without waiting for it. Errors are file
  // errors ("io: ...") or the refusal of `check`.
  virtual std::expected<void, UpdateError> start(const SwapPlan& plan) const = 0;
};

// Windows: `swap.bat` (see `render_swap_bat`), started as "cmd.exe" "/c" {full path of the
// script} in the folder. `start_program` starts a program without a console window, with its
// standard streams on nothing, and does not wait for it.
class BatchSwapRunner : public SwapRunner {
 public:
  using StartProgram = std::function<std::expected<void, std::string>(
      const std::vector<std::string>& argv, const std::filesystem::path& working_dir)>;

  explicit BatchSwapRunner(StartProgram start_program);
  std::expected<void, UpdateError> check(const SwapPlan& plan) const override;
  std::expected<void, UpdateError> start(const SwapPlan& plan) const override;

 private:
  StartProgram start_program_;
};

#ifndef _WIN32
// POSIX systems: the shell script of `platform::start_self_replace`, which waits for
// `launcher_pid` to end. It carries any file name.
class PosixSwapRunner : public SwapRunner {
 public:
  struct Timing {
    int wait_seconds = 30;
    int retry_pause_seconds = 2;
  };

  explicit PosixSwapRunner(pid_t launcher_pid, Timing timing);
  explicit PosixSwapRunner(pid_t launcher_pid) : PosixSwapRunner(launcher_pid, Timing{}) {}
  std::expected<void, UpdateError> check(const SwapPlan& plan) const override;
  std::expected<void, UpdateError> start(const SwapPlan& plan) const override;

 private:
  pid_t launcher_pid_;
  Timing timing_;
};
#endif

// This system's runner, waiting for the current process. The Windows build pairs a
// `BatchSwapRunner` with its console-less process start here.
const SwapRunner& system_swap_runner();

}  // namespace omra::updater
