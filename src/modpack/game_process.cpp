#include "modpack/game_process.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <memory>
#include <thread>

#include "log/logging.hpp"
#include "modpack/modpack_files.hpp"
#include "platform/child_process.hpp"
#include "platform/file_io.hpp"
#include "shell/events.hpp"
#include "shell/folders.hpp"
#include "text/unicode_text.hpp"

namespace omra::modpack {

namespace {

constexpr std::string_view exited_event = "mc-exited";

void send_exit(shell::EventSink& app, std::optional<int> code) {
  try {
    app.emit_all(std::string(exited_event), code ? std::to_string(*code) : "null");
  } catch (...) {
  }
}

}  // namespace

std::string exit_debug_text(std::optional<int> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::string LineSplitter::decode(std::string_view line) { return text::lossy_utf8(line); }

void relay_child_output(shell::EventSink& app, int fd, const runtime::AbortFlag& abort) {
  const platform::UniqueFd owned(fd);
  auto child_log = log::logger("child");
  LineSplitter splitter;
  auto deliver = [&](const std::string& line) {
    std::string text = "[mc] " + line;
    child_log->info("{}", text);
    shell::emit_log_line(app, text);
  };
  char buffer[8192];
  while (!abort.aborted()) {
#ifdef _WIN32
    // An anonymous pipe cannot be waited on with a time-out; a look at what is waiting
    // keeps the abort check as prompt as on POSIX.
    DWORD waiting = 0;
    auto pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) break;  // child gone
    if (waiting == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    auto n = platform::read_some(fd, buffer);
    if (!n || *n == 0) break;
    splitter.feed(std::string_view(buffer, *n), deliver);
#else
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 200);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (r == 0) continue;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), deliver);
#endif
  }
  splitter.finish(deliver);
}

std::expected<void, std::string> start_game(const GameStart& start, const JavaCommand& command,
                                            const std::filesystem::path& game_dir) {
  launch_log()->info("spawning minecraft");
  launch_log()->info("java command line cmd={}", command.loggable());
  shell::emit_log_line(start.app, "[launcher] spawning java + minecraft…");
  auto started = platform::ChildProcess::start_piped(command.process);
  if (!started) return std::unexpected(started.error());
  auto child = std::make_shared<platform::ChildProcess>(std::move(*started));

  shell::EventSink* app = &start.app;
  for (int fd : {child->take_stdout(), child->take_stderr()}) {
    if (fd < 0) continue;
    start.runtime.spawn_long("mc output relay", [app, fd](const runtime::AbortFlag& abort) {
      relay_child_output(*app, fd, abort);
    });
  }

  std::this_thread::sleep_for(start.judge_after);
  auto state = child->try_wait();
  if (state && *state) {
    std::this_thread::sleep_for(start.early_exit_grace);
    const std::string code = exit_debug_text(**state);
    shell::emit_log_line(start.app, "[launcher] MC завершился сразу (exit code: " + code +
                                        "). Смотри строки [mc] выше.");
    return std::unexpected("MC exited immediately, code " + code);
  }

  shell::emit_log_line(start.app, "[launcher] MC процесс запущен и работает.");
  start.runtime.spawn_long("mc exit watcher", [app, child, dir = shell::path_text(game_dir)](
                                                  const runtime::AbortFlag& abort) {
    std::optional<int> code;
    for (;;) {
      auto s = child->try_wait();
      if (!s) break;
      if (*s) {
        code = **s;
        break;
      }
      // At the launcher's shutdown the game runs on; only the watch ends.
      if (abort.wait_for(std::chrono::milliseconds(200))) return;
    }
    launch_log()->info("minecraft exited status={} game_dir={}", exit_debug_text(code), dir);
    shell::emit_log_line(*app, "[mc] exited with " + exit_debug_text(code));
    send_exit(*app, code);
  });
  return {};
}

}  // namespace omra::modpack
