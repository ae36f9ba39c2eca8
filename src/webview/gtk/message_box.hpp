// The pages' alert and confirm boxes, drawn as the launcher's own dialogs: titled with the
// product name, with the buttons "OK" and "Отмена", modal to the window of the page that asked
// and holding the keyboard while they are shown.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace omra::webview::gtk {

inline constexpr const char* message_box_ok = "OK";
inline constexpr const char* message_box_cancel = "Отмена";

// Shows the box for a page's alert or confirm over `parent` and answers the page when the
// player closes it; the page's script waits until then. False for the other kinds (prompt,
// leaving the page), which the web engine keeps.
bool show_message_box(GtkWindow* parent, WebKitScriptDialog* dialog, const std::string& title);

// Gives a top-level window a window group of its own, so that a modal box over it blocks that
// window alone and not the application's other windows.
void isolate_window_group(GtkWindow* window);

}  // namespace omra::webview::gtk
