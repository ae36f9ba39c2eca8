/*
 * Starts a child process with its output and error streams on anonymous pipes, and collects its
 * output and exit code. `start_piped` gives the write ends to the child and keeps the read ends as
 * C runtime descriptors. `run_captured` takes those descriptors and polls both until they end or
 * the time limit passes, while `read_output` does the same for a single descriptor. The exit code
 * is fetched once and then remembered.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <io.h>

#include <utility>

#include "platform/system_error_text.hpp"
#include "platform/win/process_start.hpp"
#include "platform/win/wide.hpp"

namespace omra::platform {

namespace {

// A pipe whose read end stays here and whose write end the child inherits.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ~Pipe() {
    win::close_handle(read);
    win::close_handle(write);
  }
  bool open() {
    // Both ends are created inheritable, then the read end is taken out of inheritance, so the
    // child receives only the write end.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&read, &write, &inherit, 0)) return false;
    return ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != 0;
  }
  // The read end as a descriptor of the C runtime, which owns it from then on.
  UniqueFd take_read_end() {
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(read), _O_RDONLY | _O_BINARY);
    // Ownership moves only on success; after a failure the handle stays here and the destructor
    // closes it.
    if (fd >= 0) read = nullptr;
    return UniqueFd(fd);
  }
};

std::string error_text(DWORD code) {
  return system_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start_piped(const ProcessSpec& spec) {
  Pipe out, err;
  if (!out.open() || !err.open()) return std::unexpected(error_text(::GetLastError()));
  auto started = win::start_process(spec, win::Streams::inherited, out.write, err.write);
  if (!started) return std::unexpected(error_text(started.error().error));
  win::close_handle(started->thread);
  // The child holds its own copies of the write ends: ours go, so that its end is the end of
  // the output.
  win::close_handle(std::exchange(out.write, nullptr));
  // The exchange leaves null behind, so the Pipe destructor does not close the same handle a
  // second time.
  win::close_handle(std::exchange(err.write, nullptr));
  UniqueFd out_fd = out.take_read_end();
  UniqueFd err_fd = err.take_read_end();
  ChildProcess child(static_cast<pid_t>(started->pid), std::move(out_fd), std::move(err_fd));
  // Set before the descriptors are checked, because `kill` does nothing without a process handle.
  child.process_ = started->process;
  if (!child.out_ || !child.err_) {
    child.kill();
    return std::unexpected(errno_text(errno));
  }
  return child;
}

// The source is left with a null process handle, so two objects never close the same one.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(other.reaped_),
      status_(other.status_),
      process_(std::exchange(other.process_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    win::close_handle(process_);
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    reaped_ = other.reaped_;
    status_ = other.status_;
    process_ = std::exchange(other.process_, nullptr);
  }
  return *this;
}

// Closing the handle does not end the process; a child still running carries on.
ChildProcess::~ChildProcess() { win::close_handle(process_); }

// The caller owns the descriptor from here on and must close it.
int ChildProcess::take_stdout() { return out_.release(); }

int ChildProcess::take_stderr() { return err_.release(); }

// An empty optional means still running. Once an exit code has been read, later calls answer from
// `status_` without asking the system.
std::expected<std::optional<int>, std::string> ChildProcess::try_wait() {
  if (reaped_) return status_;
  DWORD r = ::WaitForSingleObject(process_, 0);
  if (r == WAIT_TIMEOUT) return std::optional<int>();
  DWORD code = 0;
  if (r != WAIT_OBJECT_0 || !::GetExitCodeProcess(process_, &code))
    return std::unexpected(system_error_text(win::last_error()));
  reaped_ = true;
  // Codes above INT_MAX turn negative: 0xC0000005 is reported as -1073741819.
  status_ = static_cast<int>(code);
  return status_;
}

std::expected<int, std::string> ChildProcess::wait() {
  if (reaped_) return status_;
  DWORD code = 0;
  if (::WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process_, &code))
    return std::unexpected(system_error_text(win::last_error()));
  reaped_ = true;
  status_ = static_cast<int>(code);
  return status_;
}

void ChildProcess::kill() {
  // Termination is only requested here, with exit code 1; `reaped_` stays false, so `wait` or
  // `try_wait` still collects the result.
  if (!reaped_ && process_ != nullptr) ::TerminateProcess(process_, 1);
}

std::expected<std::optional<std::size_t>, std::error_code> read_output(
    int fd, std::span<char> buffer, std::chrono::milliseconds wait) {
  // An anonymous pipe cannot be waited on with a time-out: it is looked at until something
  // is waiting in it, the writer has gone, or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      DWORD error = ::GetLastError();
      // The writer has gone and the pipe is drained: zero bytes means the end of output, whereas
      // an empty optional means the time ran out.
      if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
      return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
    }
    if (available > 0) {
      DWORD got = 0;
      // With 10000 bytes waiting and room for 4096, 4096 are read and the rest stays in the pipe
      // for the next call.
      DWORD want = available < buffer.size() ? available : static_cast<DWORD>(buffer.size());
      if (!::ReadFile(pipe, buffer.data(), want, &got, nullptr)) {
        DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
        return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
      }
      return static_cast<std::size_t>(got);
    }
    // Tested after the peek, so a wait of zero still looks at the pipe once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    ::Sleep(5);
  }
}

std::expected<CapturedRun, std::string> run_captured(const ProcessSpec& spec,
                                                     std::chrono::milliseconds limit) {
  auto child = ChildProcess::start_piped(spec);
  if (!child) return std::unexpected(child.error());
  UniqueFd fds[2] = {UniqueFd(child->take_stdout()), UniqueFd(child->take_stderr())};
  CapturedRun run;
  // Same order as `fds`: index 0 is standard output, index 1 standard error.
  std::string* sinks[2] = {&run.standard_output, &run.standard_error};

  // Anonymous pipes cannot be waited on together, so both are looked at in turn and read only
  // when they hold something: no read blocks past the time limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string failure;
  char buffer[8192];
  while (fds[0] || fds[1]) {
    // Checked on every round, so a child that never stops writing is held to the limit too.
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      break;
    }
    bool progressed = false;
    // Each round serves both pipes; draining one to its end first could leave the child blocked on
    // the other when that is full.
    for (int i = 0; i < 2 && failure.empty(); ++i) {
      if (!fds[i]) continue;
      HANDLE pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(fds[i].get()));
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        DWORD error = ::GetLastError();
        if (error != ERROR_BROKEN_PIPE) failure = error_text(error);
        fds[i].reset();
        progressed = true;
        continue;
      }
      if (available == 0) continue;
      DWORD got = 0;
      // At most 8192 bytes per pipe and round: 20000 waiting bytes take three rounds, of 8192,
      // 8192 and 3616.
      if (!::ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got,
                      nullptr)) {
        DWORD error = ::GetLastError();
        if (error != ERROR_BROKEN_PIPE) failure = error_text(error);
        fds[i].reset();
      } else {
        sinks[i]->append(buffer, got);
      }
      progressed = true;
    }
    if (!failure.empty()) break;
    // Sleeps only when neither pipe had data or ended, so a busy child is read without pauses.
    if (!progressed) ::Sleep(5);
  }
  // After a time-out or a failure these may still be open; closing them makes a child's further
  // writes fail instead of blocking on a full pipe.
  fds[0].reset();
  fds[1].reset();

  return detail::finish_captured_run(*child, std::move(run), std::move(failure), deadline);
}

}  // namespace omra::platform
