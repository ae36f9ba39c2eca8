// The launcher's process entry: logging, the single-instance guard, the generated
// configuration (built on a thread with an 8 MiB stack), the window host with the command
// dispatcher and the setup hook, then the event loop until the last window closes.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/single_instance_guard.hpp"
#include "config/config.hpp"
#include "shell/folders.hpp"
#include "webview/host.hpp"

namespace omra::app {

using ContextMaker = std::function<std::expected<webview::Context, std::string>()>;

// For tests: what start-up takes from the machine.
struct LauncherOptions {
  std::optional<shell::Folders> folders;  // default: the running executable's folders
  std::optional<InstanceGuardOps> guard;  // default: the real lock and window search
};

inline constexpr int exit_code_context_failed = 101;
// A failed start-up step that ends the process, like an uncaught error.
inline constexpr int exit_code_fatal = 101;

// Returns the process exit code: 0 when another launcher was brought forward, 101 when the
// generated configuration cannot be built (or start-up fails fatally), otherwise the event
// loop's code.
int run_launcher(int argc, char** argv, const Config& config, webview::HostFactory make_host,
                 ContextMaker make_context, LauncherOptions options = {});

// Runs `make_context` on a new thread with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack" when the thread cannot be made, otherwise with
// the configuration's own error.
struct ContextError {
  bool thread_failed = false;
  std::string message;
};
std::expected<webview::Context, ContextError> make_context_on_large_stack(
    const ContextMaker& make_context);

}  // namespace omra::app
