// Windows: titles, sizes and minimum sizes, later windows, the window requests of the
// application handle, and the loop ending with the last window.
#include <gtest/gtest.h>

#include <thread>

#include "community/chat_window.hpp"
#include "config/config.hpp"
#include "webview/context.hpp"
#include "webview_test_harness.hpp"

namespace omra::webview {
namespace {

using namespace testing;

// Opens a main and a chat window through the real host, measures them with GTK, and checks how a
// run ends. The longer test is a chain of callbacks: the setup hook creates the chat window, both
// pages invoke `ready`, the first call starts a worker thread, and the second schedules the
// measurements, which then close main and chat in turn. The callbacks store what they find in
// locals of the test body, and the expected values are compared once the loop has ended.
struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

Size size_of(GtkWindow* w) {
  Size s;
  gtk_window_get_size(w, &s.width, &s.height);
  return s;
}

// Measures the web view's allocation instead of the window's, so equality with `size_of` shows
// that the page fills the window.
Size page_size_of(GtkWindow* w) {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(web_view_of(w)), &a);
  return {a.width, a.height};
}

TEST(WebviewWindow, WindowsOfTheConfigurationAndLaterOnes) {
  OMRA_REQUIRE_DISPLAY();
  Config config = build_config();
  config.site_host = "l2.example.org";
  const std::string html = test_page_html("ready.js");
  const std::string js = "await window.__OMRA__.invoke('ready');";

  // Both specs keep their configured label, title and sizes; only the page is swapped for one that
  // reports `ready`. The context gets main alone, so chat has to come from the setup hook.
  auto main_spec = main_window_spec(config);
  main_spec.page = "ready.html";
  auto chat_spec = community::chat_window_spec(config);
  chat_spec.page = "ready.html";
  auto host = gtk::make_host(test_context({{"ready.html", html}, {"ready.js", js}}, {main_spec}),
                             test_options());

  std::vector<std::string> setup_errors;
  std::vector<std::string> ready_from;
  std::vector<std::jthread> workers;
  std::optional<bool> exists_from_worker;
  std::string duplicate_from_worker;
  Size main_size, chat_size, main_page, main_shrunk;
  bool chat_alone_kept_running = false;
  // Cleared when the chat window's web view is finalized.
  gpointer chat_view = nullptr;
  Host* app = host.get();

  // A failed ASSERT here leaves only this lambda. The windows then stay open until the deadline
  // closes them, and the run counts as timed out.
  auto check_then_close = [&] {
    GtkWindow* main = window_titled("Lineage II — l2.example.org");
    GtkWindow* chat = window_titled("Чат — l2.example.org");
    ASSERT_NE(main, nullptr);
    ASSERT_NE(chat, nullptr);
    main_size = size_of(main);
    chat_size = size_of(chat);
    main_page = page_size_of(main);
    // Asking for less than the minimum gets the minimum.
    gtk_window_resize(main, 100, 100);
    // The pause lets the loop process the resize before the size is read. `main` and `chat` are
    // copied because they are locals of a lambda that has returned by the time the timer fires.
    after_ms(300, [&, main, chat] {
      main_shrunk = size_of(main);
      gtk_widget_destroy(GTK_WIDGET(main));
      after_ms(200, [&, chat] {
        // The chat window alone keeps the loop running.
        chat_alone_kept_running = !app->window_exists("main") && app->window_exists("chat");
        chat_view = web_view_of(chat);
        g_object_add_weak_pointer(G_OBJECT(chat_view), &chat_view);
        gtk_widget_destroy(GTK_WIDGET(chat));
      });
    });
  };

  const auto run = run_with_deadline(
      *host,
      [&](Call call) {
        // The reply comes before the name check, so a call with another name is answered too.
        call.reply(std::string("null"));
        if (call.name != "ready") return;
        ready_from.push_back(call.window);
        // Chat already exists by now, so the worker's `create_window` must fail on the label. This
        // also tries both calls from a thread other than the loop's.
        if (ready_from.size() == 1) {
          workers.emplace_back([&, app] {
            exists_from_worker = app->window_exists("chat");
            auto again = app->create_window(chat_spec);
            duplicate_from_worker = again ? "created" : again.error();
          });
        }
        // Counting calls instead of naming windows lets the two pages load in either order.
        if (ready_from.size() == 2) after_ms(300, check_then_close);
      },
      [&](AppHandle& handle) -> std::expected<void, std::string> {
        auto note = [&](const std::expected<void, std::string>& r) {
          setup_errors.push_back(r ? "ok" : r.error());
        };
        note(handle.show("main"));
        note(handle.unminimize("main"));
        note(handle.set_always_on_top("main", true));
        note(handle.set_focus("main"));
        note(handle.set_always_on_top("main", false));
        note(handle.show("nope"));
        note(handle.create_window(chat_spec));
        note(handle.create_window(chat_spec));
        // The copy gets a fresh label; with `chat` it would be refused as a duplicate before its
        // absent page mattered.
        auto missing = chat_spec;
        missing.label = "extra";
        missing.page = "absent.html";
        note(handle.create_window(missing));
        return {};
      });
  // Destroying a `jthread` joins it, so the worker's two results are complete before they are read
  // below.
  workers.clear();
  // A closed window lets its web view go, and with it the page.
  EXPECT_EQ(chat_view, nullptr);
  // The weak pointer is the address of a local. If the view is still alive, GLib would later write
  // to that address after the test has returned.
  if (chat_view != nullptr) g_object_remove_weak_pointer(G_OBJECT(chat_view), &chat_view);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(setup_errors,
            (std::vector<std::string>{"ok", "ok", "ok", "ok", "ok", "window not found: nope", "ok",
                                      "a window labelled chat already exists",
                                      "no embedded page absent.html"}));
  ASSERT_EQ(ready_from.size(), 2u);
  EXPECT_EQ(exists_from_worker, true);
  EXPECT_EQ(duplicate_from_worker, "a window labelled chat already exists");
  EXPECT_EQ(main_size, (Size{960, 600}));
  EXPECT_EQ(main_page, (Size{960, 600}));
  EXPECT_EQ(chat_size, (Size{680, 760}));
  EXPECT_EQ(main_shrunk, (Size{720, 480}));
  EXPECT_TRUE(chat_alone_kept_running);
}

// The null handler suits a page whose script is only a comment and invokes nothing. Exit code 1
// without a timeout shows that the setup error itself ended the run.
TEST(WebviewWindow, FailedSetupEndsTheRunWithAnError) {
  OMRA_REQUIRE_DISPLAY();
  const std::string html = test_page_html("idle.js");
  auto host = gtk::make_host(test_context({{"idle.html", html}, {"idle.js", "// idle"}},
                                          {test_window("main", "idle.html")}),
                             test_options());
  const auto run =
      run_with_deadline(*host, nullptr, [](AppHandle&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("broken"));
      });
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1);
}

}  // namespace
}  // namespace omra::webview
