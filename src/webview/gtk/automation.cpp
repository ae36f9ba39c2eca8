/*
 * Lets a WebDriver session drive the host's windows and reads the command-line flag that asks for
 * it. allow_automation connects to the web context; when a session starts, it is given the
 * product's name and version, and its request for a view is passed to the host's callback. The
 * AutomationTarget is handed to these signals as a bare pointer.
 */
#include "webview/gtk/automation.hpp"

#include <span>
#include <string_view>
#include <tuple>

#include "webview/gtk/gtk_host.hpp"

namespace omra::webview::gtk {

namespace {

// Reads up to three numbers separated by dots and leaves missing ones at zero: "2.10.4" gives 2,
// 10, 4 and "1.5" gives 1, 5, 0. A third dot ends the reading.
std::tuple<guint16, guint16, guint16> version_numbers(std::string_view version) {
  guint16 parts[3] = {0, 0, 0};
  std::size_t i = 0;
  for (char c : version) {
    if (c == '.') {
      if (++i == 3) break;
    } else if (c >= '0' && c <= '9') {
      parts[i] = static_cast<guint16>(parts[i] * 10 + (c - '0'));
    }
  }
  return {parts[0], parts[1], parts[2]};
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AutomationTarget*>(data)->first_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* target = static_cast<AutomationTarget*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target->product_name.c_str());
  const auto [major, minor, micro] = version_numbers(target->version);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference, so the one from creation is dropped here.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), target);
}

void on_view_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

void allow_automation(WebKitWebContext* context, AutomationTarget& target) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), &target);
}

void close_window_with_view(WebKitWebView* view, GtkWidget* window) {
  g_signal_connect(view, "close", G_CALLBACK(&on_view_close), window);
}

bool automation_offered() {
#ifdef OMRA_AUTOMATION
  return true;
#else
  return false;
#endif
}

std::expected<bool, std::string> automation_requested(std::span<const char* const> args) {
  bool asked = false;
  for (const char* arg : args) {
    if (arg != nullptr && std::string_view(arg) == automation_flag) asked = true;
  }
  // Asking for automation in a build without it is an error, not a silent false, so the caller can
  // tell a refusal from a flag that was not given.
  if (asked && !automation_offered()) {
    return std::unexpected(std::string(automation_flag) +
                           " refused: this build does not offer automation");
  }
  return asked;
}

}  // namespace omra::webview::gtk
