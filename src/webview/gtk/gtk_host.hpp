// The window host on GTK 3 and WebKitGTK: one top-level window with one web view per label,
// the pages served from memory under app://, the page bridge, events, and the framework's
// own commands behind the permission check.
#pragma once

#include <memory>
#include <string>

#include "webview/host.hpp"
#include "webview/link_opener.hpp"

namespace omra::webview::gtk {

struct HostOptions {
  // Opens the addresses of plugin:shell|open; called off the main thread.
  LinkOpener open_link = open_with_xdg_open;
  // Keeps no web site data on disk. Off, the web views keep their data between runs in the
  // user's data and cache folders under the application's identifier.
  bool ephemeral = false;
  // The embedded image that becomes the default window icon; none when empty or absent.
  std::string icon_asset = "assets/icon.png";
};

// Must be called on the thread that will call `run`: that thread becomes the main thread.
// Without a display the host still exists; `run` then reports it and returns 1.
std::unique_ptr<Host> make_host(Context context, HostOptions options = {});

HostFactory host_factory(HostOptions options = {});

}  // namespace omra::webview::gtk
