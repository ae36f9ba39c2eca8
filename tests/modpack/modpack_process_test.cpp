/*
 * Runs start_game against small shell scripts in place of a real game and checks what reaches the
 * caller and the app's events. script() writes the executable and the command that runs it, the
 * recording handle collects the events, and has_line() searches the log among them. A process that
 * ends during the start's waits makes the call fail, while one that ends later is reported through
 * an mc-exited event. An abort cuts the waits short and comes back as an error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "modpack/game_process.hpp"
#include "modpack/modpack_files.hpp"
#include "support/archive_fixture.hpp"
#include "support/recording_app_handle.hpp"

namespace omra::modpack {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

JavaCommand script(const fs::path& dir, const std::string& body) {
  test::write_file(dir / "game.sh", "#!/bin/sh\n" + body);
  ::chmod((dir / "game.sh").c_str(), 0755);
  JavaCommand c;
  c.process.program = (dir / "game.sh").string();
  c.process.working_dir = dir;
  return c;
}

bool has_line(const test::RecordingAppHandle& app, const std::string& line) {
  // Payloads are JSON, so the line is encoded the same way first; the bare string would lack the
  // quotes and not match.
  for (const auto& e : app.events_named("mc-log"))
    if (e.payload == json::to_json(line)) return true;
  return false;
}

TEST(GameProcess, AnEarlyExitFailsTheLaunchALaterOneIsReported) {
  test::ScratchFolder dir{"omra-game-process"};
  runtime::Runtime rt;
  test::RecordingAppHandle app{{"main"}};
  GameStart start{app, rt, 300ms, 100ms};

  auto early = start_game(start, script(dir.path(), "echo bye\nexit 0\n"), dir.path());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "MC exited immediately, code Some(0)");
  EXPECT_TRUE(has_line(app, "[mc] bye"));
  EXPECT_TRUE(has_line(
      app, "[launcher] MC завершился сразу (exit code: Some(0)). Смотри строки [mc] выше."));
  EXPECT_TRUE(app.events_named("mc-exited").empty());

  app.clear();
  // The one-second sleep outlasts the 300 ms and 100 ms waits together, so the start succeeds and
  // exit code 1 arrives only as an event.
  auto later = start_game(start, script(dir.path(), "sleep 1\nexit 1\n"), dir.path());
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(has_line(app, "[launcher] MC процесс запущен и работает."));
  for (int i = 0; i < 50 && app.events_named("mc-exited").empty(); ++i)
    std::this_thread::sleep_for(100ms);
  auto exited = app.events_named("mc-exited");
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0].payload, "1");
  EXPECT_TRUE(has_line(app, "[mc] exited with Some(1)"));
  rt.shutdown(5s);
}

TEST(GameProcess, TheAbortEndsTheStartsWaitsAtOnceAndLeavesTheGameRunning) {
  test::ScratchFolder dir{"omra-game-process"};
  runtime::Runtime rt;
  test::RecordingAppHandle app{{"main"}};
  runtime::AbortFlag abort;
  GameStart start{app, rt, 5s, 5s, &abort};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    abort.abort();
  });
  const auto began = std::chrono::steady_clock::now();
  auto r = start_game(start, script(dir.path(), "echo up\nsleep 3\n"), dir.path());
  const auto took = std::chrono::steady_clock::now() - began;
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), aborted_text);
  EXPECT_TRUE(r.error().aborted());
  // Far below the 5 s waits and the script's own 3 s sleep, so the return must come from the abort
  // at about 200 ms.
  EXPECT_LT(took, 1s);
  // The relays still deliver what the game writes until the runtime stops them.
  for (int i = 0; i < 30 && !has_line(app, "[mc] up"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(has_line(app, "[mc] up"));
  EXPECT_TRUE(rt.shutdown(2s));
}

}  // namespace
}  // namespace omra::modpack
