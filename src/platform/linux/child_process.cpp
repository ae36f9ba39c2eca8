/*
 * Starts a child with its standard output and error on two pipes, and reads, waits for and kills
 * it. run_captured joins these steps: it starts the child, takes both read ends, drains them
 * together until both end or the time limit passes, and hands the child and the text to
 * finish_captured_run. The exit status is collected from the system once and then kept in the
 * object, because a process can be reaped only once.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/system_error_text.hpp"

extern char** environ;

namespace omra::platform {

std::expected<ChildProcess, std::string> ChildProcess::start_piped(const ProcessSpec& spec) {
  std::string program = spec.program;
  // A name with a slash is used as a path as it stands; only a bare name is searched for.
  if (program.find('/') == std::string::npos) {
    auto found = find_program(program);
    if (!found) return std::unexpected(errno_text(ENOENT));
    program = found->string();
  }
  // The child sees the program name as the caller wrote it, not the path that was found.
  std::vector<std::string> store{spec.program};
  store.insert(store.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  // The pointers are taken only once `store` is complete, because growing the vector could move
  // the strings and leave them dangling.
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  // Each end gets an owner at once, so every early return closes it. The write ends close here
  // when the function returns; if the parent kept them open, a reader would never see the end of
  // the output.
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  UniqueFd err_read(err[0]), err_write(err[1]);

  auto pid = spawn_child(program, argv.data(), spec.working_dir, out_write.get(), err_write.get());
  if (!pid) return std::unexpected(errno_text(pid.error()));
  return ChildProcess(*pid, std::move(out_read), std::move(err_read));
}

// The source is left with pid -1, so a kill() on it signals nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(other.reaped_),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    reaped_ = other.reaped_;
    status_ = other.status_;
  }
  return *this;
}

int ChildProcess::take_stdout() { return out_.release(); }

int ChildProcess::take_stderr() { return err_.release(); }

// An empty optional means the child still runs. Once it has been reaped the stored status answers,
// since a second waitpid would fail or could meet a new child with the same pid.
std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
  if (reaped_) return exit_code_of(status_);
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno_text(errno));
  if (r == 0) return std::optional<int>();
  reaped_ = true;
  status_ = status;
  return exit_code_of(status);
}

std::expected<int, std::string> ChildProcess::wait() {
  if (reaped_) return exit_code_of(status_);
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno_text(errno));
  reaped_ = true;
  status_ = status;
  return exit_code_of(status);
}

// A reaped pid may already belong to another process, so no signal is sent after that.
void ChildProcess::kill() {
  if (!reaped_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

// There are three outcomes besides an error: no value when the wait runs out, 0 at the end of the
// output, else the number of bytes read. `buffer` must not be empty, or its read of 0 bytes would
// look like the end.
std::expected<std::optional<std::size_t>, std::error_code> read_output(
    int fd, std::span<char> buffer, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // A negative timeout would make poll wait forever, so a passed deadline becomes 0, which still
    // picks up output that is already there.
    int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (r == 0) return std::nullopt;
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return static_cast<std::size_t>(got);
  }
}

std::expected<CapturedRun, std::string> run_captured(const ProcessSpec& spec,
                                                     std::chrono::milliseconds limit) {
  auto child = ChildProcess::start_piped(spec);
  if (!child) return std::unexpected(child.error());
  UniqueFd fds[2] = {UniqueFd(child->take_stdout()), UniqueFd(child->take_stderr())};
  std::string* sinks[2];
  CapturedRun run;
  sinks[0] = &run.standard_output;
  sinks[1] = &run.standard_error;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string failure;
  char buffer[8192];
  // Both pipes are served in one loop: reading one to its end first could leave the child blocked
  // on the other when that is full.
  while (fds[0] || fds[1]) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i]) {
        p[n] = pollfd{fds[i].get(), POLLIN, 0};
        // Closed pipes are left out, so positions in `p` shift. With standard output closed, p[0]
        // is standard error and which[0] is 1.
        which[n++] = i;
      }
    int r = ::poll(p, n, static_cast<int>(left.count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      failure = errno_text(errno);
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // A hang-up is read as well: output may still be in the pipe, and only a read of 0 shows
      // that it is drained.
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = which[k];
      ssize_t got = ::read(fds[i].get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0) failure = errno_text(errno);
        fds[i].reset();
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(got));
    }
    if (!failure.empty()) break;
  }
  // After a time-out or a failure these may still be open. Closing them keeps a child that goes on
  // writing from blocking on a full pipe.
  fds[0].reset();
  fds[1].reset();

  return detail::finish_captured_run(*child, std::move(run), std::move(failure), deadline);
}

}  // namespace omra::platform
