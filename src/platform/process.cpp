#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/system_error_text.hpp"

extern char** environ;

namespace omra::platform {

namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The program as a path to execute: bare names through PATH, anything with a '/' as it is.
std::expected<std::string, int> resolve(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  auto found = find_program(program);
  if (!found) return std::unexpected(ENOENT);
  return found->string();
}

struct Argv {
  explicit Argv(const ProcessSpec& spec) {
    store.push_back(spec.program);
    for (const auto& a : spec.args) store.push_back(a);
    for (auto& s : store) pointers.push_back(s.data());
    pointers.push_back(nullptr);
  }
  std::vector<std::string> store;
  std::vector<char*> pointers;
};

// From here to exec only async-signal-safe calls: the launcher has other threads.
[[noreturn]] void report_and_exit(int fd, int err) {
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

pid_t wait_for(pid_t pid, int& status) {
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

std::optional<fs::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return fs::path(name);
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view dir = path.substr(start, end - start);
    fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::expected<void, std::string> start_detached(const ProcessSpec& spec) {
  auto program = resolve(spec.program);
  if (!program) return std::unexpected(errno_text(program.error()));
  Argv argv(spec);
  std::string working_dir = spec.working_dir.string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));

  // Two forks: the middle child ends at once and is reaped here, so the program is adopted
  // by the system and never waits as a zombie for a launcher that does not wait for it.
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(errno_text(err));
  }
  if (middle == 0) {
    ::close(report[0]);
    pid_t child = ::fork();
    if (child < 0) report_and_exit(report[1], errno);
    if (child > 0) ::_exit(0);
    ::setsid();
    reset_signals();
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0)
      report_and_exit(report[1], errno);
    // Nothing of the launcher's but the standard streams reaches the program; the report
    // pipe closes itself on exec.
    if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    ::execv(program->c_str(), argv.pointers.data());
    report_and_exit(report[1], errno);
  }

  ::close(report[1]);
  int status = 0;
  wait_for(middle, status);
  int err = 0;
  ssize_t n;
  do n = ::read(report[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return std::unexpected(errno_text(err));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(errno_text(ECHILD));
  return {};
}

std::expected<int, std::string> run_and_wait(const ProcessSpec& spec) {
  auto program = resolve(spec.program);
  if (!program) return std::unexpected(errno_text(program.error()));
  Argv argv(spec);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!spec.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int err = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.pointers.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(errno_text(err));

  int status = 0;
  if (wait_for(pid, status) < 0) return std::unexpected(errno_text(errno));
  return exit_code_of(status);
}

}  // namespace omra::platform
