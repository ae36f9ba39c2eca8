// The game's process: started with its two output pipes relayed to the launcher window line
// by line, judged two seconds after the start, and then watched until it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "modpack/java_command.hpp"
#include "modpack/modpack_error.hpp"
#include "runtime/abort_flag.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"

namespace omra::modpack {

// "Some(1)", "Some(-1073741819)", "None".
std::string exit_debug_text(std::optional<int> code);

// Splits a byte stream into lines at line feeds (a carriage return before the feed dropped)
// and hands each on decoded as UTF-8, a byte that is not UTF-8 becoming U+FFFD; the stream
// goes on after it (Java on some systems writes its own code page).
class LineSplitter {
 public:
  template <class F>
  void feed(std::string_view bytes, F&& on_line) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (;;) {
      std::size_t end = pending_.find('\n', start);
      if (end == std::string::npos) break;
      std::size_t stop = end;
      if (stop > start && pending_[stop - 1] == '\r') --stop;
      on_line(decode(std::string_view(pending_).substr(start, stop - start)));
      start = end + 1;
    }
    pending_.erase(0, start);
  }
  template <class F>
  void finish(F&& on_line) {
    if (!pending_.empty()) on_line(decode(pending_));
    pending_.clear();
  }

 private:
  static std::string decode(std::string_view line);
  std::string pending_;
};

// Reads one pipe until it ends (or `abort` flips), sending "[mc] {line}" per line as a
// `mc-log` line and a log line of the target `child`. Closes the pipe.
void relay_child_output(shell::EventSink& app, int fd, const runtime::AbortFlag& abort);

struct GameStart {
  shell::EventSink& app;
  runtime::Runtime& runtime;
  std::chrono::milliseconds judge_after{2000};
  std::chrono::milliseconds early_exit_grace{300};
  // Ends both waits at once; nothing: they run their full time.
  const runtime::AbortFlag* abort = nullptr;
};

std::expected<void, ModpackError> start_game(const GameStart& start, const JavaCommand& command,
                                             const std::filesystem::path& game_dir);

}  // namespace omra::modpack
