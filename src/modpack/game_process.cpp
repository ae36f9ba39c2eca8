/*
 * Starts the game, decides after a short wait whether it survived, and reports its end. start_game
 * gives each output pipe its own relay task before it waits, so early output reaches the window
 * while the verdict is pending. If the game is still up, a watcher task takes over the child and
 * start_game returns; the exit event comes from that watcher alone, while an early exit is
 * returned as an error.
 */
#include "modpack/game_process.hpp"

#include <memory>

#include "log/logging.hpp"
#include "modpack/modpack_files.hpp"
#include "platform/child_process.hpp"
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
    // The wait bounds how long a shutdown waits for a quiet game's relay.
    auto n = platform::read_output(fd, buffer, std::chrono::milliseconds(200));
    // Three outcomes: a failed read or zero bytes ends the relay, an empty inner optional means
    // the wait passed without output and the loop checks abort again, and a count is fed to the
    // splitter.
    if (!n || (*n && **n == 0)) break;
    if (*n) splitter.feed(std::string_view(buffer, **n), deliver);
  }
  // Hands on a last line that had no line feed, also when abort ended the loop.
  splitter.finish(deliver);
}

std::expected<void, ModpackError> start_game(const GameStart& start, const JavaCommand& command,
                                             const std::filesystem::path& game_dir) {
  launch_log()->info("spawning minecraft");
  launch_log()->info("java command line cmd={}", command.loggable());
  shell::emit_log_line(start.app, "[launcher] spawning java + minecraft…");
  auto started = platform::ChildProcess::start_piped(command.process);
  if (!started) return std::unexpected(ModpackError(started.error()));
  // Shared because the watcher task keeps the child after this function has returned.
  auto child = std::make_shared<platform::ChildProcess>(std::move(*started));

  // The tasks outlive this call, so they capture the sink's address and not start; the sink itself
  // must outlive them.
  shell::EventSink* app = &start.app;
  for (int fd : {child->take_stdout(), child->take_stderr()}) {
    if (fd < 0) continue;
    start.runtime.spawn_long("mc output relay", [app, fd](const runtime::AbortFlag& abort) {
      relay_child_output(*app, fd, abort);
    });
  }

  // The game is left running when the launcher stops meanwhile: nothing here ends it.
  const runtime::AbortFlag never;
  const runtime::AbortFlag& stop = start.abort ? *start.abort : never;
  if (stop.wait_for(start.judge_after)) return std::unexpected(ModpackError::from_abort());
  auto state = child->try_wait();
  if (state && *state) {
    // The grace lets the relay tasks deliver the game's last lines first, since the message below
    // points to the lines above it. An exit with code 0 this early counts as a failure too.
    if (stop.wait_for(start.early_exit_grace)) return std::unexpected(ModpackError::from_abort());
    const std::string code = exit_debug_text(**state);
    shell::emit_log_line(start.app, "[launcher] MC завершился сразу (exit code: " + code +
                                        "). Смотри строки [mc] выше.");
    return std::unexpected(ModpackError("MC exited immediately, code " + code));
  }

  shell::emit_log_line(start.app, "[launcher] MC процесс запущен и работает.");
  start.runtime.spawn_long("mc exit watcher", [app, child, dir = shell::path_text(game_dir)](
                                                  const runtime::AbortFlag& abort) {
    std::optional<int> code;
    for (;;) {
      auto s = child->try_wait();
      // A failed query ends the watch with code still empty, so it is logged as "None" and sent as
      // null.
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
