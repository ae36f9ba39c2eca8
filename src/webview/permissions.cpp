/*
 * Decides whether a window may call a framework command by two tests that must both hold: the
 * window's label has grants, and the full command name stands in one fixed list. Both labels share
 * that list, so a name added to it is granted to both windows at once. The list is a compile-time
 * constant, so no call changes the outcome of a later one. Its size is part of the array's type:
 * too many names do not compile, while too few leave empty names at the end, so the number must
 * change with the list.
 */
#include "webview/permissions.hpp"

#include <algorithm>
#include <array>

namespace omra::webview {
namespace {

// The default sets of every area plus the shell's open: queries, events, images, menus,
// paths, resources and tray icons, but nothing that creates, moves, resizes, retitles, shows,
// hides, focuses or closes a window or web view, and nothing that runs a program.
constexpr std::array<std::string_view, 93> granted{
    // application (8)
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|identifier",
    "plugin:app|bundle_type",
    "plugin:app|framework_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // events (4)
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:event|emit",
    "plugin:event|emit_to",
    // images (5)
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    // menus (22)
    "plugin:menu|new",
    "plugin:menu|append",
    "plugin:menu|prepend",
    "plugin:menu|insert",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|items",
    "plugin:menu|get",
    "plugin:menu|popup",
    "plugin:menu|create_default",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu",
    "plugin:menu|set_as_help_menu",
    "plugin:menu|text",
    "plugin:menu|set_text",
    "plugin:menu|is_enabled",
    "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator",
    "plugin:menu|is_checked",
    "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // paths (8)
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|normalize",
    "plugin:path|join",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|basename",
    "plugin:path|is_absolute",
    // resources (1)
    "plugin:resources|close",
    // tray icons (12)
    "plugin:tray|new",
    "plugin:tray|get_by_id",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_menu",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_title",
    "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    // web views (4)
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // windows (28): queries only, plus the maximise toggle of the title bar
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|scale_factor",
    "plugin:window|title",
    "plugin:window|theme",
    "plugin:window|activity_name",
    "plugin:window|scene_identifier",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|internal_toggle_maximize",
    // shell (1)
    "plugin:shell|open",
};

// Labels are compared whole and by case: "main" has grants, "Main" or "chat-2" has none.
bool window_has_grants(std::string_view label) { return label == "main" || label == "chat"; }

}  // namespace

// Looks at the prefix alone, so a name such as "plugin:x|y" counts as a framework command although
// it is in no list; `check_permission` then refuses it.
bool is_framework_command(std::string_view name) { return name.starts_with("plugin:"); }

std::expected<void, std::string> check_permission(std::string_view window_label,
                                                  std::string_view command) {
  // The label is tested first, so a window without grants is refused whatever the command is. The
  // search wants an exact match: there are no wildcards, and "plugin:window|close" is refused
  // because only other names of that area are listed.
  if (window_has_grants(window_label) &&
      std::find(granted.begin(), granted.end(), command) != granted.end()) {
    return {};
  }
  // The same text answers an ungranted window and an unlisted command, so the caller cannot tell
  // the two apart from it.
  return std::unexpected("Command " + std::string(command) + " not allowed by ACL");
}

// The span points into the constant array above, which lives as long as the program, so callers
// may keep it without copying.
std::span<const std::string_view> granted_framework_commands() { return granted; }

}  // namespace omra::webview
