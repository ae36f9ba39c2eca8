// The framework commands the host itself answers, and how a page's "plugin:" call is
// resolved: refused by the permission check, answered by the host, or not provided.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace omra::webview {

enum class FrameworkCommand {
  app_name,
  app_version,
  event_listen,
  event_unlisten,
  event_emit,
  event_emit_to,
  shell_open,
};

// The command to run for a "plugin:" call from the window with this label, or the text the
// page's call fails with: the refusal of the permission check, or "Command {name} not found"
// for a granted command the host does not provide.
std::expected<FrameworkCommand, std::string> resolve_framework_command(
    std::string_view window_label, std::string_view name);

// Every event name must pass `is_valid_event_name`.
// plugin:event|listen takes {event, handler}, plugin:event|unlisten {event, eventId}; the
// handler id is the page's own number for its listener.
struct ListenerArgs {
  std::string event;
  std::uint64_t handler = 0;
};
std::expected<ListenerArgs, std::string> listen_args(const json::Value& args);
std::expected<ListenerArgs, std::string> unlisten_args(const json::Value& args);

// plugin:event|emit takes {event, payload} and reaches every window; plugin:event|emit_to
// takes {target, event, payload} and reaches the windows the target names: a window label,
// {"label": label} or {"kind": "Any"} for every window. The payload is any JSON value, null
// when absent, and reaches the listeners exactly as a host event's payload does.
struct EmitArgs {
  std::optional<std::string> target;  // a window label; none for every window
  std::string event;
  std::string payload_json;
};
std::expected<EmitArgs, std::string> emit_args(const json::Value& args);
std::expected<EmitArgs, std::string> emit_to_args(const json::Value& args);

// plugin:shell|open takes {path}; the address must pass `is_openable_address`.
std::expected<std::string, std::string> open_args(const json::Value& args);

}  // namespace omra::webview
