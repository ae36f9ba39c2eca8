#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "platform/file_io.hpp"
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

// The "NAME=value" entries set for the launcher's own process only.
struct OwnVariables {
  std::mutex mutex;
  std::vector<std::string> entries;
};

OwnVariables& own_variables() {
  static OwnVariables own;
  return own;
}

// What the started side reports through the pipe when a step fails before the program runs.
struct ReportedFailure {
  int step;
  int error;
};
enum Step : int { step_setsid, step_fork, step_chdir, step_open_null, step_execve, step_count };
constexpr std::string_view step_names[step_count] = {"setsid", "fork", "chdir", "open /dev/null",
                                                     "execve"};

// From here to exec only async-signal-safe calls: the launcher has other threads, and
// everything the child needs is prepared by the parent.
[[noreturn]] void fail_step(int pipe_fd, Step step) {
  ReportedFailure f{step, errno};
  [[maybe_unused]] ssize_t n = ::write(pipe_fd, &f, sizeof f);
  ::_exit(127);
}

// The middle process: a session of its own, then the program's process, which is not the
// session's leader and so never gains a controlling terminal.
[[noreturn]] void become_detached(int pipe_fd, const char* program, char* const* argv,
                                  char* const* envp, const char* dir, bool null_streams) {
  if (::setsid() < 0) fail_step(pipe_fd, step_setsid);
  pid_t child = ::fork();
  if (child < 0) fail_step(pipe_fd, step_fork);
  if (child > 0) ::_exit(0);

  if (*dir != '\0' && ::chdir(dir) != 0) fail_step(pipe_fd, step_chdir);
  if (null_streams) {
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) fail_step(pipe_fd, step_open_null);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (null_fd > 2) ::close(null_fd);
  }
  // Files the launcher left inheritable (sockets, locks) must not live on in the program; the
  // pipe back to the parent is close-on-exec already.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(program, argv, envp);
  fail_step(pipe_fd, step_execve);
}

pid_t wait_for(pid_t pid, int& status) {
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

void set_own_environment_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
  OwnVariables& own = own_variables();
  std::lock_guard lock(own.mutex);
  const std::string prefix = name + "=";
  std::erase_if(own.entries, [&](const std::string& e) { return e.starts_with(prefix); });
  own.entries.push_back(prefix + value);
}

ChildEnvironment child_environment() {
  ChildEnvironment env;
  {
    OwnVariables& own = own_variables();
    std::lock_guard lock(own.mutex);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      // Only the launcher's own value is held back: one the environment has since been given
      // in its place is passed on.
      const std::string_view entry(*e);
      if (std::find(own.entries.begin(), own.entries.end(), entry) == own.entries.end())
        env.entries.emplace_back(entry);
    }
  }
  for (auto& entry : env.entries) env.pointers.push_back(entry.data());
  env.pointers.push_back(nullptr);
  return env;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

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

std::expected<void, DetachedStartFailure> start_detached(const ProcessSpec& spec,
                                                         const DetachedInheritance& inheritance) {
  auto program = resolve(spec.program);
  if (!program)
    return std::unexpected(DetachedStartFailure{step_names[step_execve], program.error()});
  Argv argv(spec);
  const ChildEnvironment env = child_environment();
  const std::string working_dir = spec.working_dir.native();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(DetachedStartFailure{{}, errno});
  UniqueFd read_end(report[0]);
  UniqueFd write_end(report[1]);

  // Two forks: the middle child ends at once and is reaped here, so the program is adopted
  // by the system and never waits as a zombie for a launcher that does not wait for it.
  pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(DetachedStartFailure{{}, errno});
  if (middle == 0) {
    // The child leaves by exec or _exit, never through these owners' destructors.
    ::close(read_end.get());
    become_detached(write_end.get(), program->c_str(), argv.pointers.data(), env.pointers.data(),
                    working_dir.c_str(), !inheritance.standard_streams);
  }
  write_end.reset();

  int status = 0;
  wait_for(middle, status);
  // The pipe closes without a word when execve succeeded (close-on-exec) or when both
  // started processes are gone.
  ReportedFailure failure{};
  ssize_t got;
  do got = ::read(read_end.get(), &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    Step step = failure.step >= 0 && failure.step < step_count ? static_cast<Step>(failure.step)
                                                               : step_execve;
    return std::unexpected(DetachedStartFailure{step_names[step], failure.error});
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(DetachedStartFailure{{}, ECHILD});
  return {};
}

std::expected<void, std::string> start_detached(const ProcessSpec& spec) {
  if (auto started = start_detached(spec, DetachedInheritance{}); !started)
    return std::unexpected(errno_text(started.error().error));
  return {};
}

std::expected<int, int> spawn_child(const std::string& program, char* const argv[],
                                    const std::filesystem::path& working_dir, int stdout_fd,
                                    int stderr_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const ChildEnvironment env = child_environment();
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, env.pointers.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return std::unexpected(err);
  return static_cast<int>(pid);
}

std::expected<int, std::string> run_and_wait(const ProcessSpec& spec) {
  auto program = resolve(spec.program);
  if (!program) return std::unexpected(errno_text(program.error()));
  Argv argv(spec);

  auto pid = spawn_child(*program, argv.pointers.data(), spec.working_dir);
  if (!pid) return std::unexpected(errno_text(pid.error()));

  int status = 0;
  if (wait_for(*pid, status) < 0) return std::unexpected(errno_text(errno));
  return exit_code_of(status);
}

}  // namespace omra::platform
