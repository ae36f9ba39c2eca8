/*
 * Checks the two ways of starting a program: `start_detached`, which returns while the program
 * runs, and `run_and_wait`, which answers its exit code. The programs are mostly short shell
 * scripts that write what they see into the test's folder: working folder, arguments, parent, open
 * descriptors and environment. For detached ones the test polls for that file, as it has no child
 * to wait for. Failed starts must come back as error texts from the call itself.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace omra::platform {
namespace {

namespace fs = std::filesystem;

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("omra-process-" + std::to_string(::getpid()));
    fs::create_directories(dir / "work");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string wait_for_file(const fs::path& p) {
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(p) && fs::exists(p.string() + ".done")) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "<none>";
  }

  fs::path dir;
};

TEST_F(ProcessTest, StartsDetachedInItsWorkingFolderWithNothingOfOurs) {
  // Without close-on-exec, and far from the numbers the child opens itself.
  int opened = ::open("/dev/null", O_RDONLY);
  int leaked = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(leaked, 100);
  fs::path out = dir / "out";
  // After `-c` and the script, `sh` becomes `$0`, the quoted text `$1` and the output path `$2`.
  // The text holds quotes and `$HOME` to show that it arrives unexpanded.
  ProcessSpec spec{
      "/bin/sh",
      {"-c",
       "{ pwd; echo \"$1\"; grep PPid /proc/$$/status | tr -d '\\t'; ls /proc/$$/fd; } "
       "> \"$2\"; touch \"$2.done\"",
       "sh", "one argument with 'quotes' and $HOME", out.string()},
      dir / "work"};
  ASSERT_TRUE(start_detached(spec));
  std::string text = wait_for_file(out);
  ::close(leaked);
  std::istringstream lines(text);
  std::string cwd, arg, ppid, fd;
  std::getline(lines, cwd);
  std::getline(lines, arg);
  std::getline(lines, ppid);
  EXPECT_EQ(cwd, (dir / "work").string());
  EXPECT_EQ(arg, "one argument with 'quotes' and $HOME");
  // The script strips the tab from the status line, which leaves `PPid:` directly followed by the
  // number.
  EXPECT_NE(ppid, "PPid:" + std::to_string(::getpid())) << "not our child: nothing to reap";
  std::vector<std::string> fds;
  while (std::getline(lines, fd)) fds.push_back(fd);
  // 0-2, plus the folder `ls` itself opens.
  EXPECT_LE(fds.size(), 4u) << text;
  EXPECT_EQ(std::count(fds.begin(), fds.end(), std::to_string(leaked)), 0) << text;
}

// A variable the launcher sets for its own process only (the web processes' fonts) reaches no
// program it starts, by either way of starting one; a value put in its place since is passed.
TEST_F(ProcessTest, TheLaunchersOwnVariablesStayOutOfStartedPrograms) {
  // `${NAME-unset}` falls back only when the variable does not exist, so one that was passed on
  // empty would print nothing and fail the comparison.
  const std::string script = "printf '%s' \"${OMRA_OWN_TEST-unset}\" > \"$1\"; touch \"$1.done\"";
  auto seen_by_both = [&](const std::string& name) {
    const fs::path detached = dir / (name + ".detached");
    const fs::path waited = dir / (name + ".waited");
    EXPECT_TRUE(start_detached(ProcessSpec{"/bin/sh", {"-c", script, "sh", detached.string()}}));
    EXPECT_EQ(run_and_wait(ProcessSpec{"/bin/sh", {"-c", script, "sh", waited.string()}}), 0);
    return std::pair(wait_for_file(detached), wait_for_file(waited));
  };
  set_own_environment_variable("OMRA_OWN_TEST", "for the launcher");
  // The launcher itself still sees its variable: it is withheld from started programs, not removed
  // here.
  EXPECT_STREQ(std::getenv("OMRA_OWN_TEST"), "for the launcher");
  EXPECT_EQ(seen_by_both("own"), std::pair(std::string("unset"), std::string("unset")));
  ::setenv("OMRA_OWN_TEST", "the user's", 1);
  EXPECT_EQ(seen_by_both("replaced"),
            std::pair(std::string("the user's"), std::string("the user's")));
  ::unsetenv("OMRA_OWN_TEST");
}

TEST_F(ProcessTest, ReportsWhyAProgramCannotStart) {
  struct Case {
    ProcessSpec spec;
    std::string error;
  };
  fs::path plain = dir / "not-executable";
  std::ofstream(plain) << "data";
  // The cases are a path that does not exist, a bare name to be searched for, a file without
  // execute permission, and a good program with a missing working folder.
  const Case cases[] = {
      {{(dir / "missing").string(), {}, {}}, "No such file or directory (os error 2)"},
      {{"omra-no-such-program", {}, {}}, "No such file or directory (os error 2)"},
      {{plain.string(), {}, {}}, "Permission denied (os error 13)"},
      {{"/bin/true", {}, dir / "no-folder"}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto detached = start_detached(c.spec);
    ASSERT_FALSE(detached) << c.spec.program;
    EXPECT_EQ(detached.error(), c.error) << c.spec.program;
    // The case with a working folder is tried with the detached start alone.
    if (c.spec.working_dir.empty()) {
      auto waited = run_and_wait(c.spec);
      ASSERT_FALSE(waited) << c.spec.program;
      EXPECT_EQ(waited.error(), c.error) << c.spec.program;
    }
  }
}

TEST_F(ProcessTest, RunAndWaitAnswersTheExitCode) {
  EXPECT_EQ(run_and_wait({"sh", {"-c", "exit 0"}, {}}).value(), 0);
  EXPECT_EQ(run_and_wait({"sh", {"-c", "exit 7"}, {}}).value(), 7);
  // A program ended by a signal answers 128 plus its number, as shells do: signal 9 gives 137.
  EXPECT_EQ(run_and_wait({"sh", {"-c", "kill -9 $$"}, {}}).value(), 128 + 9);
  // `test` exits with 0 only if the folders match, so the exit code carries the comparison out of
  // the shell.
  EXPECT_EQ(
      run_and_wait(
          {"sh", {"-c", "test \"$(pwd)\" = \"$1\"", "sh", (dir / "work").string()}, dir / "work"})
          .value(),
      0);
  EXPECT_TRUE(find_program("sh"));
  EXPECT_FALSE(find_program("omra-no-such-program"));
}

}  // namespace
}  // namespace omra::platform
