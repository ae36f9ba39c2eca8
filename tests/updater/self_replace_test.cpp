#include "platform/self_replace.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <thread>

#include "support/spawned_program.hpp"
#include "updater/test_files.hpp"

extern char** environ;

namespace omra::platform {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::wait_until;
namespace fs = std::filesystem;

constexpr auto exec_perms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;

// Stands in for the running launcher: a process the script has to wait for.
class StandInLauncher {
 public:
  pid_t pid() const { return process_.pid(); }
  void exit() { process_.kill(); }

 private:
  test::SpawnedProgram process_{"/bin/sleep", {"60"}};
};

// A name that would run commands or pass options if it were ever spliced into the script.
const std::string hostile_name = "-n $(touch PWNED) `touch PWNED2` 'q' \"d\" * (1); ls";

class SelfReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(folder / hostile_name, "old launcher", exec_perms);
    new_launcher = "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + (folder / "started").string() + "'\n";
    // As the install writes it: not executable.
    test::write_file(folder / "pending-launcher.exe", new_launcher);
  }

  SelfReplace plan(pid_t pid, int wait_seconds = 30, int pause = 0) const {
    return {folder.path(), hostile_name, "pending-launcher.exe", pid, wait_seconds, pause};
  }
  bool script_gone() const { return !fs::exists(folder / "swap.sh"); }
  // Whether the script has found the launcher running: it then waits in a `sleep` it started,
  // which runs in the folder (the stand-in launcher, also a `sleep`, runs elsewhere).
  bool script_waits() const {
    const fs::path here = fs::canonical(folder.path());
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
      std::error_code ignored;
      if (read_file(process.path() / "comm") == "sleep\n" &&
          fs::read_symlink(process.path() / "cwd", ignored) == here)
        return true;
    }
    return false;
  }

  std::string log() const { return read_file(folder / "swap.log"); }

  test::TempFolder folder{"self-replace"};
  std::string new_launcher;
};

TEST_F(SelfReplaceTest, WaitsForTheLauncherThenSwapsAndStartsTheNewOne) {
  test::write_file(folder / (hostile_name + ".old"), "backup of the update before");
  StandInLauncher launcher;
  ASSERT_TRUE(start_self_replace(plan(launcher.pid(), 30, 1)).has_value());

  ASSERT_TRUE(wait_until([&] { return script_waits(); }, 15s)) << log();
  EXPECT_EQ(read_file(folder / hostile_name), "old launcher") << "swapped under a live launcher";
  EXPECT_FALSE(fs::exists(folder / "started"));
  EXPECT_FALSE(script_gone());

  launcher.exit();
  ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "started"); }, 15s)) << log();
  EXPECT_TRUE(wait_until([&] { return read_file(folder / "started") != ""; }, 5s));
  EXPECT_EQ(read_file(folder / "started"), "./" + hostile_name + "\n");
  EXPECT_EQ(read_file(folder / hostile_name), new_launcher);
  EXPECT_EQ(fs::status(folder / hostile_name).permissions(), exec_perms);
  EXPECT_EQ(read_file(folder / (hostile_name + ".old")), "old launcher");
  EXPECT_FALSE(fs::exists(folder / "pending-launcher.exe"));
  EXPECT_TRUE(script_gone());
  EXPECT_EQ(test::entries(folder.path()),
            (std::set<std::string>{hostile_name, hostile_name + ".old", "started", "swap.log"}));

  const std::string text = log();
  for (const std::string& step : std::vector<std::string>{
           "] swap helper start\n", "] backup " + hostile_name + " -> " + hostile_name + ".old\n",
           "] move pending-launcher.exe -> " + hostile_name + "\n", "] starting new exe\n",
           "] done\n"})
    EXPECT_NE(text.find(step), std::string::npos) << step << "\n" << text;
}

TEST_F(SelfReplaceTest, LeavesEverythingWhenTheLauncherDoesNotExit) {
  StandInLauncher launcher;
  ASSERT_TRUE(start_self_replace(plan(launcher.pid(), 1)).has_value());
  ASSERT_TRUE(wait_until([&] { return script_gone(); }, 10s)) << log();
  EXPECT_NE(
      log().find("] launcher " + std::to_string(launcher.pid()) + " still running — aborting\n"),
      std::string::npos)
      << log();
  EXPECT_EQ(read_file(folder / hostile_name), "old launcher");
  EXPECT_EQ(read_file(folder / "pending-launcher.exe"), new_launcher);
  EXPECT_FALSE(fs::exists(folder / (hostile_name + ".old")));
  EXPECT_FALSE(fs::exists(folder / "started"));
}

TEST_F(SelfReplaceTest, GivesUpAfterTenFailedBackupsAndChangesNothing) {
  // An old backup that cannot be deleted keeps the new one from being made.
  fs::create_directories(folder / (hostile_name + ".old") / "inside");
  StandInLauncher launcher;
  const pid_t gone = launcher.pid();
  launcher.exit();  // already gone when the script looks
  ASSERT_TRUE(start_self_replace(plan(gone)).has_value());
  ASSERT_TRUE(wait_until([&] { return script_gone(); }, 10s)) << log();
  const std::string text = log();
  EXPECT_NE(text.find("backup failed try 10\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("backup failed try 11\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] backup FAILED — aborting\n"), std::string::npos) << text;
  EXPECT_EQ(read_file(folder / hostile_name), "old launcher");
  EXPECT_EQ(read_file(folder / "pending-launcher.exe"), new_launcher);
  EXPECT_FALSE(fs::exists(folder / "started"));
}

TEST_F(SelfReplaceTest, KeepsTheOldLauncherWhenTheMoveKeepsFailing) {
  StandInLauncher launcher;
  ASSERT_TRUE(start_self_replace(plan(launcher.pid())).has_value());
  fs::remove(folder / "pending-launcher.exe");
  launcher.exit();
  ASSERT_TRUE(wait_until([&] { return script_gone(); }, 15s)) << log();
  EXPECT_NE(log().find("] move FAILED — the old launcher stays\n"), std::string::npos) << log();
  EXPECT_EQ(read_file(folder / hostile_name), "old launcher");
  EXPECT_EQ(fs::status(folder / hostile_name).permissions(), exec_perms);
  EXPECT_FALSE(fs::exists(folder / "started"));
}

// The script ended (as by a power cut) before each of the file commands it runs in turn:
// the launcher's name always holds the old or the new launcher, whole, and the staged file
// is there for another try whenever the old one is.
TEST_F(SelfReplaceTest, EndedBeforeAnyStepItLeavesTheOldOrTheNewLauncher) {
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  const fs::path count = folder / "count";
  // Each file command counts its call; the one numbered KILL_AT ends the script instead.
  for (const char* command : {"rm", "ln", "cp", "mv"})
    test::write_file(
        bin / command,
        std::string("#!/bin/sh\nn=$(($(cat '") + count.string() +
            "' 2>/dev/null || echo 0) + 1))\necho $n > '" + count.string() +
            "'\nif [ \"$n\" = \"$KILL_AT\" ]; then kill -9 $PPID; exit 1; fi\nexec /bin/" +
            command + " \"$@\"\n",
        exec_perms);
  const std::string path_before = std::getenv("PATH");
  StandInLauncher launcher;
  const pid_t gone = launcher.pid();
  launcher.exit();
  bool completed = false;
  for (int kill_at = 1; kill_at <= 12 && !completed; ++kill_at) {
    SCOPED_TRACE("ended before file command " + std::to_string(kill_at));
    fs::remove(count);
    fs::remove(folder / "started");
    fs::remove(folder / (hostile_name + ".old"));
    test::write_file(folder / hostile_name, "old launcher", exec_perms);
    test::write_file(folder / "pending-launcher.exe", new_launcher);
    ::setenv("PATH", (bin.string() + ":" + path_before).c_str(), 1);
    ::setenv("KILL_AT", std::to_string(kill_at).c_str(), 1);
    auto started = start_self_replace(plan(gone));
    ::setenv("PATH", path_before.c_str(), 1);
    ::unsetenv("KILL_AT");
    ASSERT_TRUE(started.has_value()) << started.error();
    // Ended, or done: either way the script no longer runs its steps.
    ASSERT_TRUE(wait_until(
        [&] {
          return log().find("] done\n") != std::string::npos ||
                 (fs::exists(count) && std::atoi(read_file(count).c_str()) >= kill_at);
        },
        10s))
        << log();
    std::this_thread::sleep_for(100ms);
    completed = log().find("] starting new exe\n") != std::string::npos;
    const std::string now = read_file(folder / hostile_name);
    ASSERT_TRUE(now == "old launcher" || now == new_launcher) << now;
    if (now == "old launcher")
      EXPECT_EQ(read_file(folder / "pending-launcher.exe"), new_launcher);
    else
      EXPECT_EQ(fs::status(folder / hostile_name).permissions(), exec_perms);
  }
  EXPECT_TRUE(completed) << "the script never got to its end";
}

TEST_F(SelfReplaceTest, FailsBeforeWritingAnythingWhenTheFilesAreNotThere) {
  SelfReplace missing = plan(::getpid());
  missing.exe_name = "no-such-launcher";
  auto result = start_self_replace(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");

  SelfReplace nested = plan(::getpid());
  nested.staged_name = "../pending-launcher.exe";
  result = start_self_replace(nested);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "swap: not a plain file name");
  EXPECT_TRUE(script_gone());
}

// The process whose command line is exactly `argv`, looked up in /proc.
std::optional<pid_t> find_process(const std::vector<std::string>& argv) {
  std::string wanted;
  for (const auto& a : argv) wanted += a + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file(entry.path() / "cmdline") == wanted) return std::stoi(name);
  }
  return std::nullopt;
}

// Fields of /proc/{pid}/stat after the command name: state, ppid, pgrp, session, ...
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

std::string status_line(pid_t pid, std::string_view key) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return line;
  return {};
}

TEST(StartDetachedTest, TheProgramRunsInItsOwnSessionWithNothingInherited) {
  test::TempFolder folder("detached");
  // Left inheritable on purpose: the started program must not get it.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // Blocked and ignored here, as a launcher thread might have them: not in the program.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto previous_handler = ::signal(SIGUSR2, SIG_IGN);

  const std::vector<std::string> argv = {"/bin/sleep", "31.0" + std::to_string(::getpid())};
  auto started = start_detached(argv, folder.path());
  ::signal(SIGUSR2, previous_handler);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(leaked);
  ASSERT_TRUE(started.has_value()) << started.error();

  std::optional<pid_t> pid;
  ASSERT_TRUE(wait_until([&] { return (pid = find_process(argv)).has_value(); }, 5s));
  auto fields = stat_fields(*pid);
  ASSERT_GE(fields.size(), 4u);
  EXPECT_NE(fields[1], std::to_string(::getpid())) << "the program is our child";
  EXPECT_NE(fields[3], std::to_string(::getsid(0))) << "the program shares our session";
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/cwd"), folder.path());
  // Right after its start the program may still hold a file of its own open for a moment
  // (sleep reads its locale files), even after a first look found none: what it inherited
  // stays, so the set settles (the same over 100 ms of looks) or never does.
  const fs::path fd_folder = "/proc/" + std::to_string(*pid) + "/fd";
  auto open_fds = [&] {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fd_folder, ec))
      names.insert(fd.path().filename().string());
    return names;
  };
  const std::set<std::string> standard{"0", "1", "2"};
  const auto settled = [&] {
    for (int look = 0; look < 5; ++look) {
      if (open_fds() != standard) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };
  wait_until(settled, 3s);
  EXPECT_EQ(open_fds(), standard);
  for (const auto& name : standard)
    EXPECT_EQ(fs::read_symlink(fd_folder / name), "/dev/null") << name;
  EXPECT_EQ(status_line(*pid, "SigBlk:"), "SigBlk:\t0000000000000000");
  EXPECT_EQ(status_line(*pid, "SigIgn:"), "SigIgn:\t0000000000000000");
  ::kill(*pid, SIGKILL);
}

TEST(StartDetachedTest, NamesTheStepThatFailed) {
  test::TempFolder folder("detached-fail");
  auto no_program = start_detached({"/nonexistent/program"}, folder.path());
  ASSERT_FALSE(no_program.has_value());
  EXPECT_EQ(no_program.error(),
            "cannot start /nonexistent/program: execve: No such file or directory (os error 2)");
  auto no_folder = start_detached({"/bin/true"}, folder / "missing");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(),
            "cannot start /bin/true: chdir: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace omra::platform
