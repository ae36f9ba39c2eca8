// A function run in a child process of the test, for what must be seen between two processes
// (file locks, a second launcher's writes): the child runs it and ends with its result as the
// exit code, leaving through _exit so that nothing of the test's own state is torn down twice.
// A child still running when its owner goes is killed and reaped.
#pragma once

#ifndef _WIN32

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace omra::test {

class ForkedChild {
 public:
  template <typename Function>
  explicit ForkedChild(Function&& function) {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(std::forward<Function>(function)());
  }
  ~ForkedChild() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool started() const { return pid_ > 0; }

  // The exit code (128 + the signal's number when a signal ended it) once the child has
  // ended; nothing while it runs.
  std::optional<int> poll() {
    if (code_ || pid_ <= 0) return code_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return code_;
  }

  // The exit code once the child has ended within `timeout`; nothing when it still runs then.
  std::optional<int> wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!poll() && pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return code_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

}  // namespace omra::test

#endif
