#include "platform/self_replace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"

extern char** environ;

namespace omra::platform {

namespace {

constexpr std::string_view script_text = R"sh(#!/bin/sh
# Puts the downloaded launcher in place of the running one once that one has exited.
# $1 launcher file name, $2 downloaded file name, $3 launcher process id,
# $4 seconds to wait for it, $5 seconds between tries. Run from the launcher folder.
exe="./$1"
staged="./$2"
old="./$1.old"
pid="$3"
wait_limit="$4"
pause="$5"
exec > swap.log 2>&1
say() { printf '[%s] %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*"; }
finish() { say "done"; rm -f -- "$0"; exit "$1"; }
say "swap helper start"
waited=0
while kill -0 "$pid" 2>/dev/null; do
  if [ "$waited" -ge "$wait_limit" ]; then
    say "launcher $pid still running — aborting"
    finish 1
  fi
  sleep 1
  waited=$((waited + 1))
done
say "mv $1 -> $1.old"
rm -f -- "$old"
tries=0
until [ ! -e "$old" ] && mv -f -- "$exe" "$old"; do
  tries=$((tries + 1))
  say "mv failed try $tries"
  if [ "$tries" -ge 10 ]; then
    say "mv FAILED — aborting"
    finish 1
  fi
  sleep "$pause"
done
say "move $2 -> $1"
tries=0
until mv -f -- "$staged" "$exe"; do
  tries=$((tries + 1))
  say "move failed try $tries"
  if [ "$tries" -ge 10 ]; then
    say "move FAILED — rolling back"
    mv -f -- "$old" "$exe"
    finish 1
  fi
  sleep "$pause"
done
if [ ! -x "$exe" ]; then
  say "new exe is not executable — not started"
  finish 1
fi
say "starting new exe"
say "done"
rm -f -- "$0"
exec "$exe" </dev/null >/dev/null 2>&1
)sh";

bool is_plain_name(const std::filesystem::path& name) {
  const std::string& s = name.native();
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view text) {
  if (auto written = write_file_atomically(path, text); !written)
    return std::unexpected(system_error_text(written.error()));
  return {};
}

// What the started side reports through the pipe when a step fails before the program runs.
struct StartFailure {
  int step;
  int error;
};
constexpr const char* step_names[] = {"setsid", "fork", "chdir", "open /dev/null", "execve"};

[[noreturn]] void fail_step(int pipe_fd, int step) {
  StartFailure f{step, errno};
  [[maybe_unused]] ssize_t n = ::write(pipe_fd, &f, sizeof f);
  ::_exit(127);
}

// Runs in the forked child, where only async-signal-safe calls are allowed: everything it
// needs is prepared by the parent.
[[noreturn]] void become_detached(int pipe_fd, char* const* argv, const char* dir) {
  if (::setsid() < 0) fail_step(pipe_fd, 0);
  pid_t grandchild = ::fork();
  if (grandchild < 0) fail_step(pipe_fd, 1);
  if (grandchild > 0) ::_exit(0);

  if (::chdir(dir) != 0) fail_step(pipe_fd, 2);
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) fail_step(pipe_fd, 3);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  if (null_fd > 2) ::close(null_fd);
  // Files the launcher left inheritable (sockets, locks) must not live on in the script and
  // the new launcher; the pipe back to the parent is close-on-exec already.
  ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(argv[0], argv, environ);
  fail_step(pipe_fd, 4);
}

}  // namespace

std::string_view posix_swap_script() { return script_text; }

std::expected<void, std::string> start_detached(const std::vector<std::string>& argv,
                                                const std::filesystem::path& working_dir) {
  if (argv.empty()) return std::unexpected(std::string("nothing to start"));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string dir = working_dir.native();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(errno_text(err));
  }
  if (child == 0) {
    ::close(fds[0]);
    become_detached(fds[1], args.data(), dir.c_str());
  }
  ::close(fds[1]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes without a word when execve succeeded (close-on-exec) or when both
  // started processes are gone.
  StartFailure failure{};
  ssize_t got;
  do {
    got = ::read(fds[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int step = failure.step >= 0 && failure.step < 5 ? failure.step : 4;
    return std::unexpected(std::string("cannot start ") + argv[0] + ": " + step_names[step] + ": " +
                           errno_text(failure.error));
  }
  return {};
}

std::expected<void, std::string> start_self_replace(const SelfReplace& plan) {
  if (!is_plain_name(plan.exe_name) || !is_plain_name(plan.staged_name))
    return std::unexpected(std::string("swap: not a plain file name"));
  std::error_code ec;
  // The script removes itself by the path it was started with, from inside the folder.
  const auto folder = std::filesystem::absolute(plan.folder, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  const auto exe = folder / plan.exe_name;
  const auto staged = folder / plan.staged_name;

  auto mode = std::filesystem::status(exe, ec).permissions();
  if (ec) return std::unexpected(system_error_text(ec));
  std::filesystem::permissions(staged, mode, ec);
  if (ec) return std::unexpected(system_error_text(ec));

  const auto script = folder / swap_script_name;
  if (auto written = write_file(script, script_text); !written) return written;

  auto started =
      start_detached({"/bin/sh", script.native(), plan.exe_name.native(), plan.staged_name.native(),
                      std::to_string(plan.launcher_pid), std::to_string(plan.wait_seconds),
                      std::to_string(plan.retry_pause_seconds)},
                     folder);
  if (!started) {
    std::filesystem::remove(script, ec);
    return started;
  }
  return {};
}

}  // namespace omra::platform
