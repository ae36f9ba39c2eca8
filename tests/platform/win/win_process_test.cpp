/*
 * Starts real programs, chiefly cmd.exe, through the process layer and checks what comes back:
 * captured text, exit codes, the time limit and start errors. The tests hand a ProcessSpec or an
 * argument list to a start function and assert on the returned result before they read its
 * content. Those that make files work in a TestFolder, which removes them at the end. A captured
 * or waited run can be checked as soon as it returns, while a detached one may still be going, so
 * its effect on disk is polled.
 */
#include <gtest/gtest.h>
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/child_process.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "platform/self_replace.hpp"
#include "platform/win/wide.hpp"
#include "win_test_folder.hpp"

namespace omra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::TestFolder;

// A failed read gives an empty string, so a comparison with expected text is simply false while
// another process is still at work on the file.
std::string read_text(const fs::path& p) { return read_small_file(p).value_or(""); }

TEST(WinCommandLine, TheSystemSplitsItBackIntoTheSameArguments) {
  // The first entry stays plain because CommandLineToArgvW reads the program name by simpler rules
  // than the rest. In the others, backslashes count double only before a quote: to get a\\"b back,
  // the line needs five of them there, two for each real one and one for the quote.
  const std::vector<std::string> argv = {"prog",
                                         "",
                                         "plain",
                                         "two words",
                                         R"(C:\Program Files\)",
                                         R"(say "hi")",
                                         R"(a\\"b)",
                                         R"(\\server\share\)",
                                         "имя файла.exe"};
  int count = 0;
  wchar_t** split = ::CommandLineToArgvW(win::widen(windows_command_line(argv)).c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  for (int i = 0; i < count; ++i) back.push_back(win::narrow(split[i]));
  ::LocalFree(split);
  EXPECT_EQ(back, argv);
}

TEST(WinProcess, CapturesBothOutputsAndTheExitCode) {
  auto run =
      run_captured(ProcessSpec{"cmd.exe", {"/c", "echo out& echo err 1>&2& exit /b 3"}, {}}, 20s);
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->standard_output, "out\r\n");
  // echo prints all that stands before the redirection, so the space in front of 1>&2 ends up in
  // the text, while "out&" leaves none.
  EXPECT_EQ(run->standard_error, "err \r\n");
}

TEST(WinProcess, AChildStillRunningAtTheLimitIsKilled) {
  const auto start = std::chrono::steady_clock::now();
  // The waiting program itself, not through cmd.exe: the limit ends the program it started,
  // and a ping left behind by a killed cmd.exe would hold the test's output open for 30 s.
  auto run = run_captured(ProcessSpec{"ping.exe", {"-n", "30", "127.0.0.1"}, {}}, 500ms);
  ASSERT_TRUE(run) << run.error();
  // Reaching the limit is a result, not an error: the run itself succeeds, but it has no exit code
  // to give.
  EXPECT_TRUE(run->timed_out);
  EXPECT_FALSE(run->exit_code);
  // Left alone, the thirty pings would take about 29 s, so ending within 10 s shows that the
  // program was cut off.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(WinProcess, StartsInTheGivenFolderAndWaits) {
  TestFolder dir;
  auto code =
      run_and_wait(ProcessSpec{"cmd.exe", {"/c", "echo here> made.txt& exit /b 7"}, dir.path()});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7);
  // The command names made.txt without a folder, so finding it here proves that the child started
  // in dir.
  EXPECT_EQ(read_text(dir.path() / "made.txt"), "here\r\n");
}

TEST(WinProcess, StartFailuresNameTheCause) {
  EXPECT_FALSE(find_program("omra-no-such-program"));
  auto cmd = find_program("cmd");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->filename().wstring().size(), 7u);  // cmd.exe, letter case as stored

  auto missing = run_and_wait(ProcessSpec{"omra-no-such-program", {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();

  // Here the program exists and only the working folder does not, so the failure comes from the
  // start call itself.
  auto bad_folder = start_detached(ProcessSpec{"cmd.exe", {"/c", "exit"}, L"C:\\omra\\no\\such"},
                                   DetachedInheritance{});
  ASSERT_FALSE(bad_folder);
  EXPECT_EQ(bad_folder.error().step, "CreateProcessW");
  EXPECT_NE(bad_folder.error().error, 0);

  auto piped = ChildProcess::start_piped(ProcessSpec{"omra-no-such-program", {}, {}});
  EXPECT_FALSE(piped);
}

// The update's swap: cmd.exe runs a batch file, detached and without a console, that moves
// the downloaded file onto the launcher's name and deletes itself.
TEST(WinSelfReplace, CmdRunsABatchThatMovesAFileAndDeletesItself) {
  TestFolder dir;
  ASSERT_TRUE(write_file_atomically(dir.path() / "launcher.exe", "old"));
  ASSERT_TRUE(write_file_atomically(dir.path() / "pending-launcher.exe", "new"));
  const fs::path script = dir.path() / "swap.bat";
  // The batch uses bare file names and so depends on the working folder given to start_detached.
  // %~f0 is the batch's own full path, and its deletion comes last so that it can mark the end of
  // the move.
  ASSERT_TRUE(
      write_file_atomically(script,
                            "@echo off\r\n"
                            "move /y \"pending-launcher.exe\" \"launcher.exe\" > swap.log\r\n"
                            "del \"%~f0\"\r\n"));

  auto started = start_detached(
      std::vector<std::string>{"cmd.exe", "/c", win::narrow(script.native())}, dir.path());
  ASSERT_TRUE(started) << started.error();
  // The script is tested first: until it is gone, the && keeps this poll from opening
  // launcher.exe, which could get in the way of the move. Once it holds, the pending file can be
  // checked without polling.
  EXPECT_TRUE(eventually(
      [&] { return !fs::exists(script) && read_text(dir.path() / "launcher.exe") == "new"; }));
  EXPECT_FALSE(fs::exists(dir.path() / "pending-launcher.exe"));
}

TEST(WinSelfReplace, ADetachedStartThatCannotRunSaysWhichStepFailed) {
  auto started = start_detached(std::vector<std::string>{"omra-no-such-program"}, fs::path());
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("cannot start omra-no-such-program: CreateProcessW: "))
      << started.error();
}

}  // namespace
}  // namespace omra::platform
