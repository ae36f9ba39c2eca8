// Automation of the windows: the command-line flag, the views a WebDriver session may drive,
// and the engine's inspector port, which stays closed unless automation is on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "webview_test_harness.hpp"

namespace omra::webview {
namespace {

using namespace testing;

TEST(AutomationFlag, OnlyTheExactFlagAsks) {
  struct Case {
    std::vector<const char*> args;
    bool asks;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"--verbose"}, false},
      {{"--automation=1"}, false},
      {{"automation"}, false},
      {{"--automation"}, true},
      {{"--x", "--automation", "--y"}, true},
  };
  for (const auto& c : cases) {
    const auto got = gtk::automation_requested(c.args);
    if (c.asks && !gtk::automation_offered()) {
      ASSERT_FALSE(got.has_value()) << c.args.size();
      EXPECT_EQ(got.error(), "--automation refused: this build does not offer automation");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.asks);
    }
  }
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool loopback_port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

struct SeenView {
  bool controlled = true;
  bool allowed = true;
  bool port_open = true;
  bool variable_kept = true;
};

// Runs one window with the inspector variable set, as a WebDriver would set it, and looks at
// the view and the port once the page has loaded. The engine reads the variable when the
// process's first web context is made, so each case needs a process of its own (as ctest
// runs them).
SeenView run_window(bool automation, int port) {
  const std::string address = "127.0.0.1:" + std::to_string(port);
  ::setenv("WEBKIT_INSPECTOR_SERVER", address.c_str(), 1);
  auto options = test_options();
  options.automation = automation;
  const std::string html = test_page_html("ready.js");
  const std::string js = "await window.__OMRA__.invoke('ready');";
  auto host = gtk::make_host(
      test_context({{"ready.html", html}, {"ready.js", js}}, {test_window("main", "ready.html")}),
      options);
  SeenView seen;
  seen.variable_kept = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  const auto run = run_with_deadline(
      *host,
      [&](Call call) {
        call.reply(std::string("null"));
        WebKitWebView* view = web_view_of(window_titled("test main"));
        seen.controlled = webkit_web_view_is_controlled_by_automation(view);
        seen.allowed = webkit_web_context_is_automation_allowed(webkit_web_view_get_context(view));
        // The engine opens the port from its own thread; give it time to have done so.
        after_ms(800, [&seen, port] {
          seen.port_open = loopback_port_open(port);
          close_all_windows_soon();
        });
      },
      nullptr);
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  EXPECT_FALSE(run.timed_out);
  return seen;
}

TEST(WebviewAutomation, WithoutAutomationTheInspectorPortStaysClosed) {
  OMRA_REQUIRE_DISPLAY();
  const int port = free_loopback_port();
  ASSERT_GT(port, 0);
  const SeenView seen = run_window(false, port);
  EXPECT_FALSE(seen.variable_kept);
  EXPECT_FALSE(seen.port_open) << "something listens on the inspector address " << port;
  EXPECT_FALSE(seen.controlled);
  EXPECT_FALSE(seen.allowed);
}

TEST(WebviewAutomation, AutomationDrivesTheViewsOnlyWhereTheBuildOffersIt) {
  OMRA_REQUIRE_DISPLAY();
  const int port = free_loopback_port();
  ASSERT_GT(port, 0);
  const SeenView seen = run_window(true, port);
  const bool offered = gtk::automation_offered();
  EXPECT_EQ(seen.variable_kept, offered);
  EXPECT_EQ(seen.controlled, offered);
  EXPECT_EQ(seen.allowed, offered);
  // Whether the port opens then is the engine's business, and it decides once per process.
  if (!offered) EXPECT_FALSE(seen.port_open);
}

}  // namespace
}  // namespace omra::webview
