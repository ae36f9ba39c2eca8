// Handing the host's windows to a WebDriver session that the web engine starts, in a build
// that offers it (the OMRA_AUTOMATION build option).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace omra::webview::gtk {

// What a session needs of the host: its identity, and the view that becomes the session's
// first browsing context. The host keeps it alive as long as its web context.
struct AutomationTarget {
  std::string product_name;
  std::string version;
  std::function<WebKitWebView*()> first_view;
};

// Lets the web context be driven; sessions then drive the windows that exist: the first
// browsing context is `first_view`, and a window made later joins the session's window
// handles by itself.
void allow_automation(WebKitWebContext* context, AutomationTarget& target);

// Ending a session closes its browsing contexts through the view; without a window that goes
// away with it the process would outlive the session.
void close_window_with_view(WebKitWebView* view, GtkWidget* window);

}  // namespace omra::webview::gtk
