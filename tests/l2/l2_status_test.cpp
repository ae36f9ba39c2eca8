/*
 * Checks two questions about the game: whether l2.exe is running, and what the server's status
 * endpoint says. The first is tested in layers: the rule that reads `tasklist` output and the rule
 * that compares executable names work on plain strings, then a real process and a made-up process
 * table exercise the Linux lookup. The second goes through a fake HTTP host whose answer is
 * replaced for each case.
 */
#include "l2/l2_status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_file_host.hpp"
#include "platform/process_list.hpp"
#include "support/archive_fixture.hpp"
#include "support/spawned_program.hpp"

namespace omra::l2 {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

// The "No tasks" line is ordinary output, so the verdict has to come from finding the name and not
// from the output being non-empty.
TEST(TaskListRule, LooksForTheImageNameInAnyCase) {
  struct Case {
    std::string output;
    bool running;
  };
  const Case cases[] = {
      {"\r\nl2.exe                        4242 Console                    1    812 345 K\r\n",
       true},
      {"L2.EXE                        4242 Console                    1    812 345 K\r\n", true},
      {"INFO: No tasks are running which match the specified criteria.\r\n", false},
      {"", false},
      // Bytes that are not UTF-8 around the name do not hide it.
      {"\xff\xfeL2.exe\x80", true},
      {"l2.ex", false},
  };
  for (const auto& c : cases) EXPECT_EQ(task_list_shows_l2(c.output), c.running) << c.output;
}

TEST(ExecutableNamed, ComparesTheLastPartIgnoringAsciiCase) {
  EXPECT_TRUE(platform::executable_named("/opt/game/L2.EXE", "l2.exe"));
  EXPECT_TRUE(platform::executable_named("C:\\Games\\l2.exe", "l2.exe"));
  EXPECT_TRUE(platform::executable_named("/opt/game/l2.exe (deleted)", "l2.exe"));
  EXPECT_FALSE(platform::executable_named("/opt/game/xl2.exe", "l2.exe"));
  EXPECT_FALSE(platform::executable_named("/opt/game/l2.exe.bak", "l2.exe"));
  EXPECT_FALSE(platform::executable_named("/opt/game/", "l2.exe"));
}

// The process list of Linux: real processes and /proc. On Windows the check asks `tasklist`,
// which Wine answers with nothing; its reading is the rule above.
#ifndef _WIN32
// A real process whose executable is named as asked: a copy of `sleep`.
class Sleeper {
 public:
  Sleeper(const fs::path& dir, const std::string& name) : path_(copy_of_sleep(dir / name)) {}
  // 0 stands for a process that did not start; the test asserts a pid above it before it looks for
  // the name.
  pid_t pid() const { return process_.started() ? process_.pid() : 0; }

 private:
  static fs::path copy_of_sleep(const fs::path& path) {
    fs::copy_file("/bin/sleep", path);
    fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
    return path;
  }
  // Members are initialised in the order of declaration: the copy has to exist before `process_`
  // starts it, so these two lines must not be swapped.
  fs::path path_;
  test::SpawnedProgram process_{path_.string(), {"30"}};
};

// Polls because a process just started may not show its new executable yet. The loop looks once
// before it checks the time, so even a zero duration gives one real look.
bool seen_running(std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  do {
    if (l2_is_running()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

TEST(L2IsRunning, FindsARealProcessWhoseExecutableIsNamedL2Exe) {
  test::ScratchFolder dir{"omra-l2-running"};
  Sleeper game(dir.path(), "L2.EXE");
  ASSERT_GT(game.pid(), 0);
  EXPECT_TRUE(seen_running(std::chrono::seconds(2)));
}

TEST(L2IsRunning, LooksAtTheExecutableOfEveryProcess) {
  // A process table of our own: other tests of this build may run an l2.exe at any moment.
  test::ScratchFolder proc{"omra-l2-proc"};
  auto process = [&](const std::string& pid, const std::string& exe) {
    fs::create_directories(proc / pid);
    fs::create_symlink(exe, proc / pid / "exe");
  };
  process("1", "/usr/lib/systemd/systemd");
  process("20", "/games/xl2.exe");
  process("21", "/games/l2.exe.bak");
  fs::create_directories(proc / "self");
  fs::create_directories(proc / "300");  // no exe link: another user's process
  EXPECT_FALSE(platform::any_process_named("l2.exe", proc.path()));
  // Processes 1, 20 and 21 count. `self` is not a number and 300 has no exe link, so both are left
  // out without failing the listing.
  EXPECT_EQ(platform::list_processes(proc.path()).size(), 3u);
  process("4242", "/home/p/Games/L2.exe (deleted)");
  EXPECT_TRUE(platform::any_process_named("l2.exe", proc.path()));
  // A process table that cannot be found reads as "not running", not as an error.
  EXPECT_FALSE(platform::any_process_named("l2.exe", proc / "missing"));
}
#endif

// The body is parsed and written out again, not passed on as text: " 42 " loses its spaces, and
// `online` comes out before `up` although the server sent them the other way round.
TEST(ServerStatus, HandsTheAnswerThroughAsJson) {
  test::FakeFileHost host;
  net::Client client{net::ClientOptions{}};
  Config config = host.config(nullptr);
  struct Case {
    FakeResponse answer;
    std::string result;  // JSON text, or the start of the error
    bool ok;
  };
  const Case cases[] = {
      {FakeResponse::text(200, "[{\"name\":\"Main\",\"up\":true,\"online\":17}]"),
       "[{\"name\":\"Main\",\"online\":17,\"up\":true}]", true},
      {FakeResponse::text(200, " 42 "), "42", true},
      {FakeResponse::text(200, "[]"), "[]", true},
      {FakeResponse::text(200, "<html>oops</html>"),
       "error decoding response body for url (" + host.url("/api/status") + "): ", false},
      {FakeResponse::text(503, "down"),
       "HTTP status server error (503 Service Unavailable) for url (" + host.url("/api/status") +
           ")",
       false},
  };
  for (const auto& c : cases) {
    host.put("/api/status", c.answer);
    auto r = l2_server_status(config, client);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(json::to_string(*r), c.result);
    } else {
      ASSERT_FALSE(r);
      // A match at position 0 means the error starts with the expected text. The parser's own
      // detail after the URL is left open.
      EXPECT_EQ(r.error().rfind(c.result, 0), 0u) << r.error();
    }
  }
}

}  // namespace
}  // namespace omra::l2
