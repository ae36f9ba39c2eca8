// The window host as start-up sees it. Built from the generated context, it creates the
// configured windows, runs the setup hook once they exist, hands every page command to the
// command handler and runs the event loop on the calling (main) thread until the last
// window closes.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace omra::webview {

// The host-side types the window host works with, defined by the shell.
using shell::AppHandle;
using shell::Call;
using shell::Reply;
using shell::WindowSpec;

// One embedded file of the pages, served from memory with its exact bytes.
struct Asset {
  std::string path;  // "index.html", "assets/event.js", ...
  std::string_view bytes;
};

// The application's generated configuration together with its embedded pages.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSpec> windows;      // created before the setup hook runs ("main")
  std::string content_security_policy;  // with the hash sources of the embedded scripts
  std::vector<Asset> assets;
  // PNG bytes of the default icon of every window; none when empty.
  std::string_view window_icon;
};

class Host : public AppHandle {
 public:
  using CommandHandler = std::function<void(Call)>;
  using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

  // Why this host cannot run at all (no display, for instance), asked before `run`; start-up
  // then ends with a fatal error. None when it can run.
  virtual std::optional<std::string> start_failure() const { return std::nullopt; }

  // Runs until the last window closes; the result is the process exit code.
  virtual int run(CommandHandler on_command, SetupHook setup) = 0;
};

// Builds the host; `blocking` (the runtime's blocking pool, which outlives the host) runs the
// host's own blocking work, such as opening links.
using HostFactory = std::function<std::unique_ptr<Host>(Context, runtime::TaskPool& blocking)>;

}  // namespace omra::webview
