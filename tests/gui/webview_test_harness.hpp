// Runs the GTK window host with real windows under a hard deadline. Test pages are plain
// assets registered through code; a page reports what it saw by invoking `report`, and the
// test's command handler closes the windows once it has the report.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "webview/content_security_policy.hpp"
#include "webview/gtk/gtk_host.hpp"

namespace omra::json {
// Failed comparisons of reports show the JSON text.
inline void PrintTo(const Value& v, std::ostream* os) { *os << to_string(v); }
}  // namespace omra::json

namespace omra::webview::testing {

inline bool display_available() { return gtk_init_check(nullptr, nullptr); }

#define OMRA_REQUIRE_DISPLAY()                                           \
  do {                                                                   \
    if (!::omra::webview::testing::display_available()) {                \
      GTEST_SKIP() << "no display: run the window tests under xvfb-run"; \
    }                                                                    \
  } while (0)

// A page that loads one module script of the same name; `head` goes before the script.
inline std::string test_page_html(std::string_view script_path, std::string_view head = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title>" +
         std::string(head) + "<script type=\"module\" src=\"/" + std::string(script_path) +
         "\"></script></head><body><p id=\"text\">Проверка</p></body></html>";
}

inline std::vector<GtkWindow*> toplevel_windows() {
  std::vector<GtkWindow*> out;
  GList* list = gtk_window_list_toplevels();
  for (GList* it = list; it != nullptr; it = it->next) out.push_back(GTK_WINDOW(it->data));
  g_list_free(list);
  return out;
}

inline GtkWindow* window_titled(std::string_view title) {
  for (GtkWindow* w : toplevel_windows()) {
    const char* t = gtk_window_get_title(w);
    if (t != nullptr && title == t) return w;
  }
  return nullptr;
}

inline WebKitWebView* web_view_of(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  return child != nullptr && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

inline void destroy_all_windows() {
  for (GtkWindow* w : toplevel_windows()) gtk_widget_destroy(GTK_WIDGET(w));
}

// Destroys the windows from an idle callback, outside whatever signal is being handled.
inline void close_all_windows_soon() {
  g_idle_add(
      [](gpointer) -> gboolean {
        destroy_all_windows();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// Runs `fn` once after `ms` milliseconds on the main loop.
template <class F>
void after_ms(guint ms, F fn) {
  auto* held = new F(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<F*>(data); });
}

struct RunResult {
  int exit_code = -1;
  bool timed_out = false;
};

// Runs the host until its last window closes, or until the deadline closes them all.
inline RunResult run_with_deadline(Host& host, Host::CommandHandler on_command,
                                   Host::SetupHook setup, guint limit_ms = 60000) {
  RunResult result;
  const guint deadline = g_timeout_add(
      limit_ms,
      [](gpointer data) -> gboolean {
        static_cast<RunResult*>(data)->timed_out = true;
        destroy_all_windows();
        return G_SOURCE_REMOVE;
      },
      &result);
  result.exit_code = host.run(std::move(on_command), std::move(setup));
  if (!result.timed_out) g_source_remove(deadline);
  return result;
}

inline Context test_context(std::vector<Asset> assets, std::vector<WindowSpec> windows) {
  Context context;
  context.product_name = "Omra Launcher";
  context.version = "0.1.24";
  context.identifier = "local.omra.launcher.test";
  context.windows = std::move(windows);
  context.content_security_policy = std::string(base_policy);
  context.assets = std::move(assets);
  return context;
}

inline WindowSpec test_window(std::string label, std::string page) {
  WindowSpec spec;
  spec.label = std::move(label);
  spec.page = std::move(page);
  spec.title = "test " + spec.label;
  spec.width = 400;
  spec.height = 300;
  return spec;
}

inline gtk::HostOptions test_options() {
  gtk::HostOptions options;
  options.ephemeral = true;
  options.open_link = [](const std::string& address) -> std::expected<void, std::string> {
    return std::unexpected("no opener in this test: " + address);
  };
  return options;
}

// The member of a report at a path of keys; null when absent.
inline json::Value at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* cur = &v;
  for (auto key : keys) {
    cur = cur->find(key);
    if (cur == nullptr) return json::Value();
  }
  return *cur;
}

}  // namespace omra::webview::testing
