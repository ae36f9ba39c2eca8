// The window host on GTK 3 and WebKitGTK: one top-level window with one web view per label,
// the pages served from memory under app://, the page bridge, events, and the framework's
// own commands behind the permission check.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "runtime/task_pool.hpp"
#include "webview/host.hpp"

namespace omra::webview::gtk {

// Hands an address that passed the open check to the system; called off the main thread.
using LinkOpener = std::function<std::expected<void, std::string>(const std::string& address)>;

// The desktop's opener of the platform layer.
LinkOpener desktop_opener();

struct HostOptions {
  LinkOpener open_link = desktop_opener();
  // The pool that runs link openings: the runtime's blocking pool, which must outlive the
  // host. Without one the host keeps a small pool of its own.
  runtime::TaskPool* blocking = nullptr;
  // Keeps no web site data on disk. Off, the web views keep their data between runs in the
  // user's data and cache folders under the application's identifier.
  bool ephemeral = false;
  // The embedded image that becomes the default window icon; none when empty or absent.
  std::string icon_asset = "assets/icon.png";
  // Hands the windows to a WebDriver session that the web engine starts. Only in a build that
  // offers automation; elsewhere the host treats it as off. Off, the engine's inspector port
  // stays closed even when the environment asks for one.
  bool automation = false;
};

// Whether this build offers automation (the OMRA_AUTOMATION build option).
bool automation_offered();

inline constexpr const char* automation_flag = "--automation";

// Whether the command line (without the program name) asks for automation. In a build that
// does not offer it, the flag is refused with the text that start-up prints.
std::expected<bool, std::string> automation_requested(std::span<const char* const> args);

// Must be called on the thread that will call `run`: that thread becomes the main thread.
// Without a display the host still exists; `run` then reports it and returns 1.
std::unique_ptr<Host> make_host(Context context, HostOptions options = {});

HostFactory host_factory(HostOptions options = {});

}  // namespace omra::webview::gtk
