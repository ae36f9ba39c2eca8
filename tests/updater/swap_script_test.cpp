/*
 * Checks the batch script that swaps a staged launcher into place, and the runner that writes it
 * to disk and starts it. The script tests compare rendered text, first a whole script and then
 * single lines for names that need escaping, and check that names the script cannot carry are
 * refused. The runner tests replace the process start with a function that records its arguments,
 * so no script ever runs. They read swap.bat back and compare it with the rendered text, which
 * ties both halves together.
 */
#include "updater/swap_script.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/system_text.hpp"
#include "text/utf8_path.hpp"
#include "updater/swap_runner.hpp"

namespace omra::updater {
namespace {

// Splits at CR LF and drops the terminators. After the last match, `start` is just behind the last
// terminator, so it equals the size only if nothing follows. The check is an EXPECT because an
// ASSERT cannot be used in a function that returns a value.
std::vector<std::string> lines_of(const std::string& script) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = script.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(script.substr(start, end - start));
  EXPECT_EQ(start, script.size()) << "the last line must end with CR LF";
  return lines;
}

TEST(SwapBatTest, APlainNameGivesTheTemplateByteForByte) {
  // The copy goes to a .part file that is then moved to .old, so a copy that breaks off never
  // passes for a complete backup. The pings serve as pauses. The caret in `-^>` makes echo print
  // the arrow instead of redirecting its output. The last line leaves the batch context first, so
  // that cmd does not look for the rest of a script that has just been deleted.
  const std::string expected =
      "@echo off\r\n"
      "setlocal enabledelayedexpansion\r\n"
      "> swap.log 2>&1 (\r\n"
      "echo [%date% %time%] swap helper start\r\n"
      "ping 127.0.0.1 -n 13 > nul\r\n"
      "echo [%date% %time%] copy game-launcher.exe -^> game-launcher.exe.old\r\n"
      "del \"game-launcher.exe.old.part\" 2>nul\r\n"
      "set cp_tries=0\r\n"
      ":cp_retry\r\n"
      "copy /Y /B \"game-launcher.exe\" \"game-launcher.exe.old.part\" > nul && "
      "move /Y \"game-launcher.exe.old.part\" \"game-launcher.exe.old\" > nul\r\n"
      "if errorlevel 1 (\r\n"
      "set /a cp_tries+=1\r\n"
      "echo copy failed try !cp_tries! errorlevel=%errorlevel%\r\n"
      "if !cp_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul & goto :cp_retry )\r\n"
      "echo copy FAILED — aborting\r\n"
      "goto :done\r\n"
      ")\r\n"
      "echo [%date% %time%] move pending-launcher.exe -^> game-launcher.exe\r\n"
      "set mv_tries=0\r\n"
      ":mv_retry\r\n"
      "move /Y \"pending-launcher.exe\" \"game-launcher.exe\"\r\n"
      "if errorlevel 1 (\r\n"
      "set /a mv_tries+=1\r\n"
      "echo move failed try !mv_tries! errorlevel=%errorlevel%\r\n"
      "if !mv_tries! lss 10 ( ping 127.0.0.1 -n 3 > nul & goto :mv_retry )\r\n"
      "echo move FAILED — the old launcher stays\r\n"
      "goto :done\r\n"
      ")\r\n"
      "echo [%date% %time%] starting new exe\r\n"
      "start \"\" \"game-launcher.exe\"\r\n"
      ":done\r\n"
      "echo [%date% %time%] done\r\n"
      ")\r\n"
      "(goto) 2>nul & del \"%~f0\"\r\n";
  auto script = render_swap_bat("game-launcher.exe", "pending-launcher.exe");
  ASSERT_TRUE(script.has_value()) << script.error().display();
  EXPECT_EQ(*script, expected);
  // The next test picks lines by index and relies on this count.
  EXPECT_EQ(lines_of(*script).size(), 34u);
}

// A name appears in two settings. Bare in an echo, `&` and parentheses need a caret: `a&b.exe`
// becomes `a^&b.exe`, and an unescaped `)` would close the block that redirects to swap.log.
// Inside quotes these characters are plain text and stay as they are. A percent sign is expanded
// in both settings, so it is doubled in both.
TEST(SwapBatTest, EscapesBatchSyntaxInNamesWhereItWouldBeRead) {
  struct Case {
    std::string name;
    std::string echo_line;   // line 6: the name bare inside the block
    std::string copy_line;   // line 10: the name quoted
    std::string start_line;  // line 30
  };
  // The copy line with the name quoted as `q`.
  auto copy_line = [](const std::string& q) {
    return "copy /Y /B \"" + q + "\" \"" + q + ".old.part\" > nul && move /Y \"" + q +
           ".old.part\" \"" + q + ".old\" > nul";
  };
  const Case cases[] = {
      {"Launcher (1).exe",
       "echo [%date% %time%] copy Launcher ^(1^).exe -^> Launcher ^(1^).exe.old",
       copy_line("Launcher (1).exe"), "start \"\" \"Launcher (1).exe\""},
      {"a&b.exe", "echo [%date% %time%] copy a^&b.exe -^> a^&b.exe.old", copy_line("a&b.exe"),
       "start \"\" \"a&b.exe\""},
      {"100%date%.exe", "echo [%date% %time%] copy 100%%date%%.exe -^> 100%%date%%.exe.old",
       copy_line("100%%date%%.exe"), "start \"\" \"100%%date%%.exe\""},
      {"my launcher, v2; final=yes.exe",
       "echo [%date% %time%] copy my launcher, v2; final=yes.exe -^> my launcher, v2; "
       "final=yes.exe.old",
       copy_line("my launcher, v2; final=yes.exe"),
       "start \"\" \"my launcher, v2; final=yes.exe\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = render_swap_bat(c.name, "pending-launcher.exe");
    ASSERT_TRUE(script.has_value()) << script.error().display();
    auto lines = lines_of(*script);
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[5], c.echo_line);
    EXPECT_EQ(lines[9], c.copy_line);
    EXPECT_EQ(lines[29], c.start_line);
    // Only the name's own lines change.
    auto plain = lines_of(*render_swap_bat("x.exe", "pending-launcher.exe"));
    // The six indexes left out, 5, 6, 9, 17, 20 and 29, are the lines that contain the launcher
    // name. A change to the template that moves or adds such a line must change this list as well
    // as the three indexes above.
    for (std::size_t i : {0,  1,  2,  3,  4,  7,  8,  10, 11, 12, 13, 14, 15, 16,
                          18, 19, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31, 32, 33})
      EXPECT_EQ(lines[i], plain[i]) << "line " << i + 1;
  }
}

TEST(SwapBatTest, RefusesNamesTheScriptCannotCarry) {
  // Each name breaks a different part of the script or its encoding. The exclamation mark would be
  // read by the delayed expansion that the script turns on, a quote would end the quoted name, a
  // line break would start a new command, and a backslash would make the name a path. Letters
  // outside ASCII and the empty name are refused too.
  const std::string names[] = {
      "Лаунчер.exe",    "launcher!.exe", "a^b.exe", "new\r\nline.exe", "tab\t.exe",
      "a\"b.exe",       "a|b.exe",       "a>b.exe", "dir\\x.exe",      "",
      "caf\xc3\xa9.exe"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // The predicate and the renderer must agree, since a caller may ask the first before relying
    // on the second.
    EXPECT_FALSE(batch_can_carry(name));
    auto script = render_swap_bat(name, "pending-launcher.exe");
    ASSERT_FALSE(script.has_value());
    EXPECT_EQ(script.error().kind, UpdateErrorKind::other);
    EXPECT_EQ(script.error().display(), unsafe_launcher_name_text(name));
  }
  // The line break is shown as `?`, which keeps the message on one line, while the printable `!`
  // stays visible so that the user can find it.
  EXPECT_EQ(unsafe_launcher_name_text("a!\nb.exe"),
            "Лаунчер не может обновиться сам: имя его файла «a!?b.exe» нельзя безопасно передать "
            "скрипту обновления. Переименуй файл, оставив в имени только латинские буквы, цифры, "
            "пробелы и знаки . - _ ( ), и повтори обновление.");
}

// Gives each test an empty folder and a runner whose start function records the command line and
// working directory and reports success.
class BatchSwapRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test processes that run at the same time, and the test name
    // separates the tests within one process. The folder is removed first in case an earlier run
    // left one under the same name.
    folder = std::filesystem::temp_directory_path() /
             ("omra-swap-bat-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  std::vector<std::vector<std::string>> started;
  std::vector<std::filesystem::path> started_in;
  BatchSwapRunner runner{
      [this](const std::vector<std::string>& argv,
             const std::filesystem::path& dir) -> std::expected<void, std::string> {
        started.push_back(argv);
        started_in.push_back(dir);
        return {};
      }};
};

TEST_F(BatchSwapRunnerTest, WritesSwapBatAndStartsCmdOnIt) {
  // A script left by an earlier update must be replaced, not appended to; the comparison of the
  // whole file below would show any remainder.
  std::ofstream(folder / "swap.bat") << "an older script that is longer than nothing";
  auto result = runner.start({folder, "game-launcher.exe", "pending-launcher.exe"});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  // Binary mode keeps the CR LF pairs as they are on disk on every platform.
  std::ifstream in(folder / "swap.bat", std::ios::binary);
  std::stringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), *render_swap_bat("game-launcher.exe", "pending-launcher.exe"));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0],
            (std::vector<std::string>{"cmd.exe", "/c", (folder / "swap.bat").string()}));
  // The script names its files without a folder, so it works only when started in the launcher's
  // folder.
  EXPECT_EQ(started_in[0], folder);
}

TEST_F(BatchSwapRunnerTest, ARefusedNameWritesAndStartsNothing) {
  const SwapPlan plan{folder, text::path_from_utf8("Лаунчер.exe"), "pending-launcher.exe"};
  // The same plan is refused with the same text by check and by start, so start does not depend on
  // the caller having checked first.
  auto checked = runner.check(plan);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().display(), unsafe_launcher_name_text("Лаунчер.exe"));
  auto result = runner.start(plan);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), unsafe_launcher_name_text("Лаунчер.exe"));
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(BatchSwapRunnerTest, FailuresToWriteOrStartAreFileErrors) {
  // A directory in the script's place makes opening it for writing fail, even for a user who may
  // write anywhere.
  std::filesystem::create_directory(folder / "swap.bat");
  auto blocked = runner.start({folder, "game-launcher.exe", "pending-launcher.exe"});
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().display(),
            "io: " + test::system_text(EISDIR, test::windows_access_denied));
  EXPECT_TRUE(started.empty());

  std::filesystem::remove(folder / "swap.bat");
  BatchSwapRunner failing([](const std::vector<std::string>&,
                             const std::filesystem::path&) -> std::expected<void, std::string> {
    // The text of the start function is passed on unchanged behind the `io: ` prefix.
    return std::unexpected(std::string("The system cannot find the file specified. (os error 2)"));
  });
  auto not_started = failing.start({folder, "game-launcher.exe", "pending-launcher.exe"});
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error().display(),
            "io: The system cannot find the file specified. (os error 2)");
}

}  // namespace
}  // namespace omra::updater
