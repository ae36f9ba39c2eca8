// Child processes the launcher keeps a hold of: their output read through pipes, their end
// waited for. Never started through a shell; the arguments are passed as they are, the
// environment is the launcher's, and nothing of the launcher's open files but the standard
// input reaches the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace omra::platform {

class ChildProcess {
 public:
  // Starts the program with its standard output and standard error on two pipes.
  static std::expected<ChildProcess, std::string> start_piped(const ProcessSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the pipes still held; a child not waited for is left running (it is reaped by
  // whoever waits for it, or by the system once the launcher ends).
#ifdef _WIN32
  ~ChildProcess();
#else
  ~ChildProcess() = default;
#endif

  // The read ends, handed over once: the caller closes them. -1 once taken.
  int take_stdout();
  int take_stderr();

  // The exit code when the child has ended (128 + the signal number when a signal ended it),
  // nothing while it runs. An error of the query itself is the system's text.
  std::expected<std::optional<int>, std::string> try_wait();
  // Waits for the end.
  std::expected<int, std::string> wait();
  // Ends it at once (SIGKILL; TerminateProcess on Windows); waiting is still up to the caller.
  void kill();

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  pid_t pid_ = -1;
  UniqueFd out_;
  UniqueFd err_;
  bool reaped_ = false;
  int status_ = 0;
#ifdef _WIN32
  // The process handle, closed when this goes.
  void* process_ = nullptr;
#endif
};

// Reads what a child's output pipe (a read end from `take_stdout` / `take_stderr`) holds,
// waiting at most `wait` for something to arrive: the bytes read, 0 once the pipe has ended,
// nothing when the time passed with nothing to read. An error is the system's.
std::expected<std::optional<std::size_t>, std::error_code> read_output(
    int fd, std::span<char> buffer, std::chrono::milliseconds wait);

struct CapturedRun {
  std::string standard_output;
  std::string standard_error;
  std::optional<int> exit_code;  // nothing when it was killed at the time limit
  bool timed_out = false;
};

// Runs the program, collects both outputs and waits for its end, at most `limit`: a child
// still running then is killed and reaped. Fails with the system's text when it cannot be
// started or its output cannot be read.
std::expected<CapturedRun, std::string> run_captured(const ProcessSpec& spec,
                                                     std::chrono::milliseconds limit);

namespace detail {
// The end of a captured run once both outputs are closed (or the time is up, or reading
// failed): waits for the child's exit until `deadline`, and kills and reaps a child that is
// still there.
std::expected<CapturedRun, std::string> finish_captured_run(
    ChildProcess& child, CapturedRun run, std::string failure,
    std::chrono::steady_clock::time_point deadline);
}  // namespace detail

}  // namespace omra::platform
