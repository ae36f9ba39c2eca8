// The pages' origin in a real web view: the policy header, inline scripts and eval refused,
// 404 for what is not embedded, and no way out of app:// by navigation.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "webview_test_harness.hpp"

namespace omra::webview {
namespace {

using namespace testing;

// Results gather in one object and go out in a single report. The attempts to leave run at 0, 50
// and 100 ms and the report at 600 ms, which gives the last attempt 500 ms to take effect. If one
// succeeded, the page's timers would go with it and no report would come.
constexpr std::string_view security_script = R"js(
const b = window.__OMRA__;
const out = {};
out.inlineRan = window.inlineRan === true;
try { eval('1'); out.eval = 'ran'; } catch (e) { out.eval = 'blocked'; }
const page = await fetch('/security.html');
out.pageStatus = page.status;
out.pagePolicy = page.headers.get('Content-Security-Policy');
out.pageType = page.headers.get('Content-Type');
const script = await fetch('/security.js');
out.scriptPolicy = script.headers.get('Content-Security-Policy');
out.scriptType = script.headers.get('Content-Type');
out.scriptText = await script.text();
const missing = await fetch('/missing.png');
out.missingStatus = missing.status;
out.secure = window.isSecureContext;
out.text = document.getElementById('text').textContent;
out.startedAt = location.href;
// Each of these would leave the page; every one must be refused.
location.href = 'http://127.0.0.1:9/';
setTimeout(() => {
  const link = document.createElement('a');
  link.href = 'https://example.org/';
  document.body.appendChild(link);
  link.click();
}, 50);
setTimeout(() => { window.location.assign('data:text/html,<p>away</p>'); }, 100);
setTimeout(async () => {
  out.endedAt = location.href;
  await b.invoke('report', out);
}, 600);
)js";

TEST(WebviewSecurity, PolicyHeaderInlineScriptsAndNavigation) {
  OMRA_REQUIRE_DISPLAY();
  std::optional<json::Value> report;
  std::string uri_at_report;
  // The inline script would set the flag if the policy let it run. The page script compares the
  // flag with true, so an unset flag is reported as false and not left out of the report.
  const std::string html =
      test_page_html("security.js", "<script>window.inlineRan = true;</script>");
  const std::string js(security_script);
  auto context = test_context({{"security.html", html}, {"security.js", js}},
                              {test_window("main", "security.html")});
  // The policy is copied now because the context is moved into the host on the next line. The
  // header the page fetched is later compared with this copy.
  const std::string policy = context.content_security_policy;
  auto host = gtk::make_host(std::move(context), test_options());
  const auto run = run_with_deadline(
      *host,
      [&](Call call) {
        if (call.name != "report") return call.reply(std::unexpected(std::string("no")));
        report = call.args;
        if (GtkWindow* w = window_titled("test main")) {
          // The address is also read from the web view itself, so the check does not rest only on
          // what the page says about its own location.
          uri_at_report = webkit_web_view_get_uri(web_view_of(w));
        }
        call.reply(std::string("null"));
        close_all_windows_soon();
      },
      nullptr);
  ASSERT_FALSE(run.timed_out) << "the page never reported (did it navigate away?)";
  ASSERT_TRUE(report.has_value());
  const auto& r = *report;
  EXPECT_EQ(at(r, {"inlineRan"}), json::Value(false));
  EXPECT_EQ(at(r, {"eval"}), json::Value("blocked"));
  EXPECT_EQ(at(r, {"pageStatus"}), json::Value(200));
  EXPECT_EQ(at(r, {"pagePolicy"}), json::Value(policy));
  EXPECT_EQ(at(r, {"pageType"}), json::Value("text/html; charset=utf-8"));
  // headers.get gives null for a header that is not there, so this expects the policy to come with
  // the HTML page and not with the script.
  EXPECT_EQ(at(r, {"scriptPolicy"}), json::Value());
  EXPECT_EQ(at(r, {"scriptType"}), json::Value("text/javascript; charset=utf-8"));
  // The script is compared whole with the string given to the context, so any change made to it
  // while serving would show here.
  EXPECT_EQ(at(r, {"scriptText"}), json::Value(js));
  EXPECT_EQ(at(r, {"missingStatus"}), json::Value(404));
  EXPECT_EQ(at(r, {"secure"}), json::Value(true));
  EXPECT_EQ(at(r, {"text"}), json::Value("Проверка"));
  EXPECT_EQ(at(r, {"startedAt"}), json::Value("app://localhost/security.html"));
  EXPECT_EQ(at(r, {"endedAt"}), json::Value("app://localhost/security.html"));
  EXPECT_EQ(uri_at_report, "app://localhost/security.html");
}

// Here the host side asks the view to load the outside address, whereas the test above has the
// page itself try to leave.
TEST(WebviewSecurity, LoadingAnOutsideAddressIsRefused) {
  OMRA_REQUIRE_DISPLAY();
  std::vector<std::string> calls;
  const std::string html = test_page_html("ready.js");
  const std::string js = "await window.__OMRA__.invoke('ready');";
  auto host = gtk::make_host(
      test_context({{"ready.html", html}, {"ready.js", js}}, {test_window("main", "ready.html")}),
      test_options());
  std::string uri_after;
  const auto run = run_with_deadline(
      *host,
      [&](Call call) {
        calls.push_back(call.name);
        call.reply(std::string("null"));
        // A second ready call would mean the page had started again. It is recorded for the check
        // below but must not begin another load.
        if (calls.size() > 1) return;
        WebKitWebView* view = web_view_of(window_titled("test main"));
        webkit_web_view_load_uri(view, "http://127.0.0.1:9/");
        // The wait gives the refused load time to show any effect. view is captured by value
        // because the handler has returned by then, while uri_after belongs to the test and
        // outlives the run.
        after_ms(500, [view, &uri_after] {
          uri_after = webkit_web_view_get_uri(view);
          close_all_windows_soon();
        });
      },
      nullptr);
  ASSERT_FALSE(run.timed_out);
  // Exactly one ready call shows that the page was not reloaded, which the unchanged address alone
  // could not tell.
  EXPECT_EQ(calls, std::vector<std::string>{"ready"});
  EXPECT_EQ(uri_after, "app://localhost/ready.html");
}

}  // namespace
}  // namespace omra::webview
