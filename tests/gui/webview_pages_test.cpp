// The embedded launcher page itself, served under its real policy with the script hashes:
// its scripts load, it asks the framework for the version and shows it, and its listeners
// hear the host's events.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "webview/asset_server.hpp"
#include "webview/context.hpp"
#include "webview_test_harness.hpp"

namespace omra::webview {
namespace {

using namespace testing;

struct Probe {
  std::string version_text;
  std::string status_text;
  std::string document_title;
};

// Starts the script and returns at once; the text is written to out later, from the main loop, and
// then is called after it. Both out and whatever then refers to must live until that moment.
void evaluate_into(WebKitWebView* view, const char* script, std::string* out,
                   std::function<void()> then) {
  struct Pending {
    std::string* out;
    std::function<void()> then;
  };
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Ownership comes back from the raw pointer given to WebKit, so Pending is freed once the
        // callback ends, after then has run.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A failed script puts its error text into out instead of stopping. The chain still
        // reaches the step that closes the windows, and the comparison at the end of the test
        // shows the error.
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          *pending->out = text;
          g_free(text);
          g_object_unref(value);
        } else {
          *pending->out = std::string("error: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        pending->then();
      },
      new Pending{out, std::move(then)});
}

TEST(WebviewPages, LauncherPageStartsUnderItsPolicy) {
  OMRA_REQUIRE_DISPLAY();
  const Config config = build_config();
  auto context = generate_context(config);
  if (find_asset(context.assets, "index.html") == nullptr) {
    GTEST_SKIP() << "the launcher page is not embedded in this build";
  }
  auto host = gtk::make_host(std::move(context), test_options());
  Host* app = host.get();
  std::vector<std::string> calls;
  Probe probe;
  bool probing = false;

  const auto run = run_with_deadline(
      *host,
      [&](Call call) {
        calls.push_back(call.name);
        if (call.name == "check_windows_supported") {
          // The raw string needs its own delimiter, because the JSON holds a closing bracket
          // followed by a quote after the build number, which would end a plain one.
          call.reply(std::string(R"j({"supported":true,"version":"Windows 11 (build 22631)"})j"));
        } else {
          call.reply(std::unexpected(std::string("not available in this test")));
        }
        // Every call is answered first, but only the first check_windows_supported starts the
        // probes; a repeat would otherwise start a second chain writing to the same fields.
        if (probing || call.name != "check_windows_supported") return;
        probing = true;
        WebKitWebView* view = web_view_of(window_titled(config.main_window_title()));
        // A failure here leaves only this handler, so the probes and the closing of the windows
        // are skipped.
        ASSERT_NE(view, nullptr);
        // The delay gives the page time to handle the reply. view is copied because it is a local
        // of the handler, which has returned by the time this runs.
        after_ms(300, [&, view, app] {
          app->emit_all("sync-progress",
                        R"({"stage":"files","percent":42.5,"message":"Проверка файлов"})");
          // The probes are nested so that each starts after the one before has finished: version,
          // status line, title. The windows close last, so the view is still there for all of
          // them.
          evaluate_into(view, "document.getElementById('brand-version').textContent",
                        &probe.version_text, [&, view] {
                          evaluate_into(view, "document.getElementById('status-line').textContent",
                                        &probe.status_text, [&, view] {
                                          evaluate_into(view, "document.title",
                                                        &probe.document_title,
                                                        [] { close_all_windows_soon(); });
                                        });
                        });
        });
      },
      nullptr);
  ASSERT_FALSE(run.timed_out) << "the page never asked check_windows_supported";
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "check_windows_supported");
  // The version is a literal here, while the title is taken from the config, so a change of
  // version has to be made in this line too.
  EXPECT_EQ(probe.version_text, "v0.1.24");
  EXPECT_EQ(probe.status_text, "Проверка файлов");
  EXPECT_EQ(probe.document_title, config.main_window_title());
}

}  // namespace
}  // namespace omra::webview
