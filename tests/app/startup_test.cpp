// Start-up: the guard's decisions, the setup hook and the whole entry with a fake window host.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/launcher.hpp"
#include "app/setup_hook.hpp"
#include "app/single_instance_guard.hpp"
#include "support/awaited_reply.hpp"
#include "support/recording_app_handle.hpp"

namespace omra::app {
namespace {

namespace fs = std::filesystem;

// Gives a test its own folder and removes it with everything inside when the object goes out of
// scope. The name is built from the tag and the process id, so two of these alive in one test need
// different tags, or the second would wipe the first's folder.
class TempDir {
 public:
  explicit TempDir(const std::string& tag)
      : path_(fs::temp_directory_path() / ("omra-" + tag + "-" + std::to_string(::getpid()))) {
    // Clears what an earlier run with the same process id may have left, so that checks for
    // missing files start from an empty folder.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One row of the guard's decision table: what the lock attempt yields and whether a window is
// found, then whether start-up goes on and whether a window was looked for at all. Of the rows
// below, only a lock held elsewhere together with a found window stops the start.
struct GuardCase {
  const char* what;
  platform::InstanceLockState lock;
  bool window_found;
  bool goes_on;
  bool looks_for_window;
};

TEST(SingleInstanceGuard, Decisions) {
  TempDir dir("guard");
  const GuardCase cases[] = {
      {"first instance", platform::InstanceLockState::acquired, false, true, false},
      {"no lock possible", platform::InstanceLockState::unavailable, true, true, false},
      {"running one found", platform::InstanceLockState::held_elsewhere, true, false, true},
      {"running one has no window yet", platform::InstanceLockState::held_elsewhere, false, true,
       true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> looked_for;
    // The state comes out of a real lock attempt, not a stub: a folder that was never created
    // gives `unavailable`, a free lock gives `acquired`, and one held by the child process below
    // gives `held_elsewhere`.
    InstanceGuardOps ops{[&] {
                           // A lock of the wanted state: the real one, taken by this process or
                           // not.
                           if (c.lock == platform::InstanceLockState::unavailable)
                             return platform::InstanceLock::acquire_in(dir.path() / "missing", "L");
                           auto lock = platform::InstanceLock::acquire_in(dir.path(), "L");
                           return lock;
                         },
                         [&](std::string_view title) {
                           // The title is copied into a string, because the view need not outlive
                           // this call. An empty list afterwards proves that the guard never asked
                           // for a window.
                           looked_for.emplace_back(title);
                           return c.window_found;
                         }};
    // Another holder, for the cases where the lock is held elsewhere.
    std::optional<platform::InstanceLock> other;
    pid_t holder = -1;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    if (c.lock == platform::InstanceLockState::held_elsewhere) {
      // The rival holder is a separate process. It takes the lock, writes one byte and then sleeps
      // until it is killed, so it never returns into the test's code and never runs the destructor
      // that would delete the shared folder.
      holder = ::fork();
      if (holder == 0) {
        auto held = platform::InstanceLock::acquire_in(dir.path(), "L");
        char b = 1;
        (void)!::write(ready[1], &b, 1);
        ::pause();
        ::_exit(0);
      }
      char b;
      // Blocks until the child has made its lock attempt. Without this wait the guard could run
      // first and take the lock itself, and the row would test the wrong state.
      ASSERT_EQ(::read(ready[0], &b, 1), 1);
    }
    EXPECT_EQ(single_instance_guard("Lineage II — site.example", ops), c.goes_on) << c.what;
    EXPECT_EQ(!looked_for.empty(), c.looks_for_window) << c.what;
    if (!looked_for.empty()) {
      EXPECT_EQ(looked_for[0], "Lineage II — site.example");
    }
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

TEST(SetupHook, PreparesFoldersAndLiftsTheMainWindowOnce) {
  TempDir dir("setup");
  test::RecordingAppHandle app({"main"});
  auto folders = shell::Folders::with_launcher_dir(dir.path());
  EXPECT_TRUE(setup_hook(app, folders).has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "omra" / "game"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "omra" / "cache"));
  EXPECT_TRUE(fs::exists(dir.path() / "omra" / "settings.json"));
  // The whole list is compared, so order and number both count: an extra request or a second lift
  // fails the test. Always-on-top is switched on before the focus and off after it, so the window
  // does not stay pinned above others.
  EXPECT_EQ(app.window_requests(),
            (std::vector<std::string>{"show main", "unminimize main", "always_on_top main on",
                                      "focus main", "always_on_top main off"}));
}

TEST(SetupHook, UsesTheStoredChannelsGameFolder) {
  TempDir dir("setup-beta");
  // The settings have to be on disk before the hook runs, since the channel stored there picks the
  // folder: "beta" leads to `game-beta`, and `game` must not appear beside it.
  fs::create_directories(dir.path() / "omra");
  std::ofstream(dir.path() / "omra" / "settings.json")
      << R"({"channel":"beta","migrated_default_stable":true})";
  test::RecordingAppHandle app;
  EXPECT_TRUE(setup_hook(app, shell::Folders::with_launcher_dir(dir.path())).has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / "omra" / "game-beta"));
  EXPECT_FALSE(fs::exists(dir.path() / "omra" / "game"));
  // No main window: nothing is asked of the windows.
  EXPECT_TRUE(app.window_requests().empty());
}

TEST(SetupHook, FailuresNeitherStopItNorKeepTheWindowBack) {
  TempDir dir("setup-fail");
  // A plain file named `omra` stands where the launcher's folder should go, so nothing can be
  // created beneath it. The `roaming` file blocks the second location in the same way.
  std::ofstream(dir.path() / "omra") << "x";
  std::ofstream(dir.path() / "roaming") << "x";
  test::RecordingAppHandle app({"main"});
  app.fail_window_requests("window gone");
  auto folders = shell::Folders::with_launcher_dir(dir.path(), dir.path() / "roaming");
  EXPECT_TRUE(setup_hook(app, folders).has_value());
  // Each window request fails here, yet all five are still made: one failure does not cut the
  // sequence short.
  EXPECT_EQ(app.window_requests().size(), 5u);

  // The game folder cannot be made, the hook goes on all the same.
  TempDir dir2("setup-game");
  fs::create_directories(dir2.path() / "omra");
  // Only the game folder is blocked this time, which shows that the cache folder is still made
  // after that failure.
  std::ofstream(dir2.path() / "omra" / "game") << "x";
  test::RecordingAppHandle app2({"main"});
  EXPECT_TRUE(setup_hook(app2, shell::Folders::with_launcher_dir(dir2.path())).has_value());
  EXPECT_TRUE(fs::is_directory(dir2.path() / "omra" / "cache"));
  EXPECT_EQ(app2.window_requests().size(), 5u);
}

// A window host that records what start-up gives it and serves calls from the test.
class FakeHost : public webview::Host {
 public:
  explicit FakeHost(webview::Context context, std::function<int(FakeHost&)> script)
      : context_(std::move(context)), script_(std::move(script)) {}

  // Keeps both callbacks and hands control to the test's script, whose result becomes the host's
  // exit code. Setup does not run by itself: a script that wants it must call `setup_`.
  int run(CommandHandler on_command, SetupHook setup) override {
    on_command_ = std::move(on_command);
    setup_ = std::move(setup);
    return script_(*this);
  }

  // This and the overrides below pass straight to `app`, so whatever start-up asks of the host can
  // be read back from its record.
  void emit_all(const std::string& e, const std::string& p) override { app.emit_all(e, p); }
  void emit_to(const std::string& l, const std::string& e, const std::string& p) override {
    app.emit_to(l, e, p);
  }
  bool window_exists(const std::string& l) override { return app.window_exists(l); }
  std::expected<void, std::string> create_window(const shell::WindowSpec& s) override {
    return app.create_window(s);
  }
  std::expected<void, std::string> show(const std::string& l) override { return app.show(l); }
  std::expected<void, std::string> unminimize(const std::string& l) override {
    return app.unminimize(l);
  }
  std::expected<void, std::string> set_always_on_top(const std::string& l, bool on) override {
    return app.set_always_on_top(l, on);
  }
  std::expected<void, std::string> set_focus(const std::string& l) override {
    return app.set_focus(l);
  }

  // Sends a command as if it came from the main window and waits for its reply. It works only once
  // `run` has stored the handler, so call it from within the script. The name is copied into the
  // call because the wait still needs it.
  shell::Reply call(std::string name, json::Value args) {
    test::AwaitedReply answer;
    on_command_(shell::Call{name, std::move(args), "main", answer.sink()});
    return answer.wait(name);
  }

  webview::Context context_;
  test::RecordingAppHandle app{{"main"}};
  std::function<int(FakeHost&)> script_;
  CommandHandler on_command_;
  SetupHook setup_;
};

// Lets start-up pass the guard without taking a lock: the folder does not exist, so the lock is
// unavailable, which is the "no lock possible" row of the decision test. The window search is not
// reached on that path.
InstanceGuardOps first_instance() {
  return {[] { return platform::InstanceLock::acquire_in("/nonexistent-omra-dir", "L"); },
          [](std::string_view) { return false; }};
}

TEST(RunLauncher, BuildsTheHostRunsSetupAndServesCommands) {
  TempDir dir("run");
  Config config;
  config.site_host = "site.example";
  std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id context_thread;
  std::size_t context_stack = 0;
  bool host_built = false;

  auto make_context = [&]() -> std::expected<webview::Context, std::string> {
    // Notes which thread builds the context and how large its stack is. The checks at the end want
    // a thread other than the test's own, with at least 8 << 20 = 8388608 bytes of stack.
    context_thread = std::this_thread::get_id();
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &context_stack);
    pthread_attr_destroy(&attr);
    webview::Context c;
    c.product_name = "Omra Launcher";
    return c;
  };
  auto make_host = [&](webview::Context c, runtime::TaskPool&) -> std::unique_ptr<webview::Host> {
    host_built = true;
    EXPECT_EQ(c.product_name, "Omra Launcher");
    return std::make_unique<FakeHost>(std::move(c), [&](FakeHost& host) {
      EXPECT_TRUE(host.setup_(host).has_value());
      // A successful reply holds JSON text, so the quotes are part of the expected value. With no
      // settings file in the fresh folder, the channel is "stable".
      EXPECT_EQ(host.call("get_channel", json::Object{}), shell::Reply(R"("stable")"));
      EXPECT_EQ(host.call("nope", json::Object{}),
                shell::Reply(std::unexpected("Command nope not found")));
      EXPECT_EQ(host.app.window_requests().front(), "show main");
      // An arbitrary value that must come back unchanged from `run_launcher`, showing that the
      // host's result becomes the exit code.
      return 7;
    });
  };
  LauncherOptions options{shell::Folders::with_launcher_dir(dir.path()), first_instance()};
  EXPECT_EQ(run_launcher(0, nullptr, config, make_host, make_context, options), 7);
  EXPECT_TRUE(host_built);
  EXPECT_NE(context_thread, main_thread);
  EXPECT_GE(context_stack, 8u << 20);
  EXPECT_TRUE(fs::is_directory(dir.path() / "omra" / "game"));
}

TEST(RunLauncher, AFailedConfigurationEndsWith101BeforeAnyWindow) {
  bool host_built = false;
  // Only notes that it was called. The null result is never used as long as the failed context
  // ends start-up first.
  auto make_host = [&](webview::Context, runtime::TaskPool&) -> std::unique_ptr<webview::Host> {
    host_built = true;
    return nullptr;
  };
  auto make_context = []() -> std::expected<webview::Context, std::string> {
    return std::unexpected(std::string("asset missing"));
  };
  LauncherOptions options{std::nullopt, first_instance()};
  EXPECT_EQ(run_launcher(0, nullptr, Config{}, make_host, make_context, options), 101);
  EXPECT_FALSE(host_built);
}

TEST(RunLauncher, ASecondStartEndsWith0BeforeBuildingAnything) {
  TempDir dir("second");
  // This process stays the first instance until the end of the test, so the child's attempt on the
  // same lock finds it held.
  auto held = platform::InstanceLock::acquire_in(dir.path(), "L");
  ASSERT_EQ(held.state(), platform::InstanceLockState::acquired);
  // The second start runs in a child, where a failed gtest check would not reach the parent. All
  // conditions are therefore folded into the exit status: 0 only if the code is 0, no context was
  // made and the guard searched for the expected title.
  pid_t child = ::fork();
  if (child == 0) {
    bool context_made = false;
    std::string title;
    InstanceGuardOps ops{[&] { return platform::InstanceLock::acquire_in(dir.path(), "L"); },
                         [&](std::string_view t) {
                           title = t;
                           return true;
                         }};
    Config config;
    config.site_host = "site.example";
    int code = run_launcher(
        0, nullptr, config,
        [](webview::Context, runtime::TaskPool&) { return std::unique_ptr<webview::Host>(); },
        [&]() -> std::expected<webview::Context, std::string> {
          context_made = true;
          return webview::Context{};
        },
        LauncherOptions{std::nullopt, ops});
    ::_exit(code == 0 && !context_made && title == "Lineage II — site.example" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Tells a normal exit from death by a signal, for which the exit status would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#ifdef OMRA_LAUNCHER_EXE
// Without any display the window host cannot start: the launcher ends with start-up's fatal
// error naming the host's failure, before it shows or prepares anything.
TEST(RunLauncher, WithoutADisplayStartUpEndsWithTheFatalError) {
  TempDir dir("no-display");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The child sends its stderr into the pipe and drops both display variables. Its runtime folder
  // is pointed at the empty one, so no Wayland socket is found there either. Status 127 means that
  // the launcher could not be executed.
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    ::setenv("NO_COLOR", "1", 1);
    ::execl(OMRA_LAUNCHER_EXE, OMRA_LAUNCHER_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string err;
  char buf[512];
  // Reads until end of file, which comes only because the parent closed its own write end above.
  // Draining the pipe before waiting also keeps a child with much to say from blocking on a full
  // pipe.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    err.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), exit_code_fatal) << err;
  EXPECT_NE(err.find("error while running the application: cannot open a display\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("window host:"), std::string::npos) << err;
}
#endif

// A host that cannot start is never run.
TEST(RunLauncher, AHostThatCannotStartEndsStartUpBeforeRunning) {
  // Differs from the fake host only in reporting a start failure. The host does get built here,
  // unlike after a failed configuration, but its script must not run.
  class CannotStart : public FakeHost {
   public:
    using FakeHost::FakeHost;
    std::optional<std::string> start_failure() const override { return "no screen"; }
  };
  bool ran = false;
  auto make_host = [&](webview::Context c, runtime::TaskPool&) -> std::unique_ptr<webview::Host> {
    return std::make_unique<CannotStart>(std::move(c), [&](FakeHost&) {
      ran = true;
      return 0;
    });
  };
  auto make_context = []() -> std::expected<webview::Context, std::string> {
    return webview::Context{};
  };
  LauncherOptions options{std::nullopt, first_instance()};
  EXPECT_EQ(run_launcher(0, nullptr, Config{}, make_host, make_context, options), exit_code_fatal);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace omra::app
