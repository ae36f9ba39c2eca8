/*
 * Starts a child with posix_spawn and, when capturing, drains its output on a thread until both
 * pipes reach their end. The constructor prepares arguments, environment and redirections, and
 * starts that reader last. Waiting and killing both reap through reap(), which keeps the exit
 * code, and then join the reader, so the captured texts can be read without the lock from then on.
 * While the reader runs, output_mutex_ guards both texts and the closed flag.
 */
#include "support/spawned_program.hpp"

#ifndef _WIN32

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/process.hpp"
#include "support/file_size_limit.hpp"

extern char** environ;

namespace omra::test {

namespace {

std::vector<std::string> child_environment(const SpawnOptions& options) {
  if (options.environment) return *options.environment;
  std::vector<std::string> out = options.set_environment;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // An entry without '=' counts as all name, since substr takes npos as "to the end".
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& set : options.set_environment)
      if (std::string_view(set).substr(0, set.find('=')) == name) replaced = true;
    // With "LANG=C" set, an inherited "LANG=de_DE" is left out here, so the child sees one value,
    // not two.
    if (!replaced) out.emplace_back(entry);
  }
  return out;
}

// The pointers lead into the strings' own buffers, so `strings` must outlive the spawn unchanged.
// The null at the end is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

SpawnedProgram::SpawnedProgram(const std::string& program, const std::vector<std::string>& args,
                               const SpawnOptions& options) {
  std::vector<std::string> argv_store{program};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<std::string> env_store = child_environment(options);
  std::vector<char*> argv = pointers(argv_store);
  std::vector<char*> envp = pointers(env_store);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (options.capture) {
    // Close-on-exec keeps other children from inheriting a write end, which would hold back the
    // end of the output. The copies that dup2 makes as 1 and 2 lack the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      start_error_ = errno;
      posix_spawn_file_actions_destroy(&actions);
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        if (fd >= 0) ::close(fd);
      return;
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  } else if (!options.stdout_file.empty())
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!options.capture && !options.stderr_file.empty())
    posix_spawn_file_actions_addopen(&actions, 2, options.stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  {
    // The limit and the ignored SIGXFSZ are inherited by the child; this process has them
    // only while it starts it.
    std::optional<FileSizeLimit> limit;
    if (options.file_size_limit) limit.emplace(static_cast<rlim_t>(*options.file_size_limit));
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno. On failure pid_ stays -1,
    // which is what started() looks at.
    start_error_ = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (start_error_ == 0) pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The write ends are closed here even after a failed start; while this process held one, the
  // reader would never meet the end of the output.
  if (!options.capture) return;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  // One thread serves both pipes, so a child that fills one while the other is silent does not
  // block.
  reader_ = std::thread([this] {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string* sinks[2] = {&out_, &err_};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // Any event counts, as a hang-up can come without POLLIN; the read then answers 0.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard lock(output_mutex_);
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
          output_grew_.notify_all();
        } else if (n == 0 || errno != EINTR) {
          // poll passes over negative descriptors, so a finished pipe no longer wakes the loop.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    std::lock_guard lock(output_mutex_);
    output_closed_ = true;
    output_grew_.notify_all();
  });
}

bool SpawnedProgram::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(output_mutex_);
  return output_grew_.wait_for(lock, timeout, [&] {
    // The whole text so far is searched each time, so a match split over two reads is found.
    return out_.find(text) != std::string::npos || err_.find(text) != std::string::npos ||
           output_closed_;
  }) && !output_closed_;
}

void SpawnedProgram::finish_capture() {
  // Every writer is gone once the child and whatever it started have closed the pipes.
  if (reader_.joinable()) reader_.join();
  // Closed only after the join, because the reader uses these descriptors. The -1 left behind
  // makes a second call do nothing.
  for (int* fd : {&out_fd_, &err_fd_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
}

SpawnedProgram::~SpawnedProgram() {
  // The kill comes first: joining the reader of a running child would wait for that child to end.
  if (started()) kill();
  finish_capture();
}

std::optional<int> SpawnedProgram::reap(bool block) {
  // A child can be reaped only once, so later calls answer from the stored code.
  if (exit_code_ || !started()) return exit_code_;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) exit_code_ = platform::exit_code_of(status);
  return exit_code_;
}

std::optional<int> SpawnedProgram::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tried before the deadline is looked at, so a zero timeout still notices a child that has
    // ended.
    if (auto code = reap(false)) {
      finish_capture();
      return code;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int SpawnedProgram::wait() {
  // -1 stands for a program that never started or could not be waited for.
  const int code = reap(true).value_or(-1);
  finish_capture();
  return code;
}

int SpawnedProgram::kill() {
  // Once the child is reaped its pid may belong to another process, so no signal is sent then.
  if (!exit_code_ && started()) ::kill(pid_, SIGKILL);
  return wait();
}

}  // namespace omra::test

#endif
