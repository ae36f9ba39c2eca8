// Two real launcher processes on one X display: the first holds the instance lock and shows
// its main window; the second must find that window by its exact title, restore and activate
// it, and end with exit code 0 before building anything of its own.
//
// The test program re-runs itself in the two roles (chosen by the environment, before the
// test framework starts), so that neither role inherits the test process's threads.
#include "app/single_instance_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/launcher.hpp"
#include "platform/instance_lock.hpp"
#include "support/spawned_program.hpp"

// Last: Xlib defines macros (None, Success, Status) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace omra::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int started_normally = 42;

const char* env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void say(int fd, const std::string& line) {
  std::string l = line + "\n";
  (void)!::write(fd, l.data(), l.size());
}

// ---- role: the running launcher ----

void set_title(Display* d, Window w, const std::string& title, bool net_wm_name) {
  if (net_wm_name) {
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
  }
  // WM_NAME in the encoding toolkits use for text beyond Latin-1.
  char* list[] = {const_cast<char*>(title.c_str())};
  XTextProperty tp{};
  if (Xutf8TextListToTextProperty(d, list, 1, XCompoundTextStyle, &tp) >= Success) {
    XSetWMName(d, w, &tp);
    XFree(tp.value);
  }
}

// Shows the main window (or none) as the environment asks, reports "ready", then reports what
// happens to it for up to 30 seconds.
int show_window_and_watch(int report) {
  bool with_window = std::string(env_or("OMRA_SI_WINDOW", "1")) == "1";
  bool iconic = std::string(env_or("OMRA_SI_ICONIC", "0")) == "1";
  bool net_wm_name = std::string(env_or("OMRA_SI_NET_WM_NAME", "1")) == "1";
  std::string title = env_or("OMRA_SI_TITLE", "");

  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    say(report, "no-display");
    return 3;
  }
  Window root = DefaultRootWindow(d);
  Window w = 0;
  Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(d, root, SubstructureNotifyMask);
  if (with_window) {
    w = XCreateSimpleWindow(d, root, 10, 10, 320, 200, 0, 0, 0);
    set_title(d, w, title, net_wm_name);
    XSelectInput(d, w, StructureNotifyMask);
    if (iconic) {
      // What a window manager records for a minimised window; without one it stays unmapped.
      Atom wm_state = XInternAtom(d, "WM_STATE", False);
      long state[2] = {IconicState, None};
      XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(state), 2);
    } else {
      XMapWindow(d, w);
      XEvent ev;
      do XWindowEvent(d, w, StructureNotifyMask, &ev);
      while (ev.type != MapNotify);
    }
  }
  XSync(d, False);
  say(report, "ready");

  std::set<std::string> said;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      std::string what;
      if (ev.type == MapNotify && ev.xmap.event == w && w) what = "mapped";
      if (ev.type == ClientMessage && ev.xclient.message_type == active && ev.xclient.window == w &&
          w)
        what = "activated";
      if (!what.empty() && said.insert(what).second) say(report, what);
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, 100);
  }
  XCloseDisplay(d);
  return 0;
}

int holder_main() {
  std::setlocale(LC_ALL, "C.UTF-8");
  int report = std::atoi(env_or("OMRA_SI_REPORT_FD", "-1"));
  auto lock = platform::InstanceLock::acquire(instance_lock_name);
  if (lock.state() != platform::InstanceLockState::acquired) {
    say(report, "lock-not-acquired");
    return 2;
  }
  return show_window_and_watch(report);
}

// ---- role: the launcher started a second time ----

class StartedHost : public webview::Host {
 public:
  int run(CommandHandler, SetupHook) override { return started_normally; }
  void emit_all(const std::string&, const std::string&) override {}
  void emit_to(const std::string&, const std::string&, const std::string&) override {}
  bool window_exists(const std::string&) override { return false; }
  std::expected<void, std::string> create_window(const shell::WindowSpec&) override { return {}; }
  std::expected<void, std::string> show(const std::string&) override { return {}; }
  std::expected<void, std::string> unminimize(const std::string&) override { return {}; }
  std::expected<void, std::string> set_always_on_top(const std::string&, bool) override {
    return {};
  }
  std::expected<void, std::string> set_focus(const std::string&) override { return {}; }
};

// A launcher that goes on and then shows its main window the way the window host would.
class WindowShowingHost : public StartedHost {
 public:
  int run(CommandHandler, SetupHook) override {
    return show_window_and_watch(std::atoi(env_or("OMRA_SI_REPORT_FD", "-1")));
  }
};

int second_main(bool shows_window) {
  Config config;
  config.site_host = env_or("OMRA_SI_HOST", "");
  return run_launcher(
      0, nullptr, config,
      [shows_window](webview::Context, runtime::TaskPool&) {
        return shows_window ? std::unique_ptr<webview::Host>(new WindowShowingHost)
                            : std::unique_ptr<webview::Host>(new StartedHost);
      },
      []() -> std::expected<webview::Context, std::string> { return webview::Context{}; });
}

// Runs before the test framework: a re-run of this program in one of the roles ends here.
[[maybe_unused]] const bool role_ran = [] {
  std::string role = env_or("OMRA_SI_ROLE", "");
  if (role == "holder") ::_exit(holder_main());
  if (role == "second" || role == "second-window") {
    int code = second_main(role == "second-window");
    std::fflush(nullptr);
    ::_exit(code);
  }
  return false;
}();

// ---- the test side ----

class Child {
 public:
  Child(const std::vector<std::string>& extra_env, int report_fd)
      : process_(fs::read_symlink("/proc/self/exe").string(), {}, options(extra_env, report_fd)) {}
  bool started() const { return process_.started(); }

  // The exit code, or -1 when the process did not end in time.
  int wait(std::chrono::milliseconds timeout) { return process_.wait_for(timeout).value_or(-1); }

 private:
  // This process's environment without the roles' variables and the runtime folder, then
  // `extra_env`.
  static test::SpawnOptions options(const std::vector<std::string>& extra_env, int report_fd) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      if (s.rfind("OMRA_SI_", 0) != 0 && s.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(s);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    if (report_fd >= 0) env.push_back("OMRA_SI_REPORT_FD=" + std::to_string(report_fd));
    test::SpawnOptions options;
    options.environment = std::move(env);
    return options;
  }
  test::SpawnedProgram process_;
};

// Lines a child writes to its report pipe.
class Reports {
 public:
  Reports() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    ::fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
  }
  ~Reports() {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int child_end() const { return fds_[1]; }
  void close_child_end() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

  bool wait_for(const std::string& line, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (has(line)) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(fds_[0], buf, sizeof buf);
      if (n <= 0) return has(line);
      text_.append(buf, static_cast<std::size_t>(n));
    }
  }
  bool has(const std::string& line) const {
    return ("\n" + text_).find("\n" + line + "\n") != std::string::npos;
  }
  const std::string& text() const { return text_; }

 private:
  int fds_[2];
  std::string text_;
};

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    Display* d = XOpenDisplay(nullptr);
    if (!d) GTEST_SKIP() << "no X display";
    XCloseDisplay(d);
    dir_ = fs::temp_directory_path() /
           ("omra-si-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A host name of this run only, so no other window on the display can match.
    host_ = "si-" + std::to_string(::getpid()) + "-" +
            std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".test";
    Config c;
    c.site_host = host_;
    title_ = c.main_window_title();
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::vector<std::string> env(std::vector<std::string> more) const {
    more.push_back("XDG_RUNTIME_DIR=" + dir_.string());
    more.push_back("OMRA_SI_HOST=" + host_);
    more.push_back("OMRA_SI_TITLE=" + title_);
    return more;
  }

  fs::path dir_;
  std::string host_, title_;
};

struct WindowCase {
  const char* what;
  bool iconic;
  bool net_wm_name;
};

TEST_F(SingleInstance, SecondStartBringsTheRunningWindowForwardAndEnds) {
  const WindowCase cases[] = {
      {"minimised, toolkit title properties", true, true},
      {"on screen, legacy title only", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reports reports;
    Child holder(env({"OMRA_SI_ROLE=holder", "OMRA_SI_WINDOW=1",
                      std::string("OMRA_SI_ICONIC=") + (c.iconic ? "1" : "0"),
                      std::string("OMRA_SI_NET_WM_NAME=") + (c.net_wm_name ? "1" : "0")}),
                 reports.child_end());
    ASSERT_TRUE(holder.started());
    reports.close_child_end();
    ASSERT_TRUE(reports.wait_for("ready", 20s)) << reports.text();

    Child second(env({"OMRA_SI_ROLE=second"}), -1);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(20s), 0);

    EXPECT_TRUE(reports.wait_for("activated", 10s)) << reports.text();
    if (c.iconic) {
      EXPECT_TRUE(reports.wait_for("mapped", 10s)) << reports.text();
    } else {
      EXPECT_FALSE(reports.has("mapped")) << reports.text();
    }
  }
}

TEST_F(SingleInstance, StartUpGoesOnWhenTheRunningOneHasNoWindow) {
  Reports reports;
  Child holder(env({"OMRA_SI_ROLE=holder", "OMRA_SI_WINDOW=0"}), reports.child_end());
  ASSERT_TRUE(holder.started());
  reports.close_child_end();
  ASSERT_TRUE(reports.wait_for("ready", 20s)) << reports.text();

  Child second(env({"OMRA_SI_ROLE=second"}), -1);
  EXPECT_EQ(second.wait(20s), started_normally);
}

// A launcher that went on beside a running one (which had no window yet) keeps the name held
// after the first has ended, so a later start still finds it and hands over to its window.
TEST_F(SingleInstance, ALaterStartFindsTheOneThatWentOnAfterTheFirstEnded) {
  Reports first_reports;
  auto first = std::make_unique<Child>(env({"OMRA_SI_ROLE=holder", "OMRA_SI_WINDOW=0"}),
                                       first_reports.child_end());
  ASSERT_TRUE(first->started());
  first_reports.close_child_end();
  ASSERT_TRUE(first_reports.wait_for("ready", 20s)) << first_reports.text();

  Reports second_reports;
  Child second(env({"OMRA_SI_ROLE=second-window", "OMRA_SI_WINDOW=1"}), second_reports.child_end());
  ASSERT_TRUE(second.started());
  second_reports.close_child_end();
  ASSERT_TRUE(second_reports.wait_for("ready", 20s)) << second_reports.text();

  first.reset();  // ends the first launcher

  Child third(env({"OMRA_SI_ROLE=second"}), -1);
  EXPECT_EQ(third.wait(20s), 0);
  EXPECT_TRUE(second_reports.wait_for("activated", 10s)) << second_reports.text();
}

TEST_F(SingleInstance, TheFirstStartGoesOnAndHoldsTheLock) {
  Child first(env({"OMRA_SI_ROLE=second"}), -1);
  EXPECT_EQ(first.wait(20s), started_normally);
  // It ended, and with it its lock.
  auto lock = platform::InstanceLock::acquire_in(dir_, instance_lock_name);
  EXPECT_EQ(lock.state(), platform::InstanceLockState::acquired);
}

}  // namespace
}  // namespace omra::app
