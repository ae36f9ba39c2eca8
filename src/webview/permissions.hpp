// Which framework commands ("plugin:<area>|<command>") a window may call. The launcher's own
// commands (bare names) are open to every window and never pass through here.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace omra::webview {

bool is_framework_command(std::string_view name);

// Ok when the window with this label is granted the command; otherwise the refusal text
// "Command {name} not allowed by ACL". Only the windows `main` and `chat` are granted
// anything.
std::expected<void, std::string> check_permission(std::string_view window_label,
                                                  std::string_view command);

// The resolved list of commands granted to `main` and `chat`, in no particular order.
std::span<const std::string_view> granted_framework_commands();

}  // namespace omra::webview
