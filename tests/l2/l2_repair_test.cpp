#include "l2/l2_repair.hpp"

#include <gtest/gtest.h>

#include "support/archive_fixture.hpp"
#include "support/system_text.hpp"
#include "text/utf8_path.hpp"

namespace omra::l2 {
namespace {

namespace fs = std::filesystem;

// PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so any of them left
// alone could end the string early. Each is doubled as itself, not turned into the ASCII one.
TEST(PowershellQuoting, DoublesEverySingleQuoteKind) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"C:\\Games\\L2\\system\\msxml4.dll", "C:\\Games\\L2\\system\\msxml4.dll"},
      {"C:\\User's Games\\x", "C:\\User''s Games\\x"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be"},
      // Double quotes of either kind are not quotes inside a single-quoted string.
      {"a\u201Cb\"c", "a\u201Cb\"c"},
      {"''", "''''"},
  };
  for (const auto& c : cases) EXPECT_EQ(powershell_single_quoted_body(c.in), c.out) << c.in;
}

// The path sits in two layers of quotes: the inner double ones keep a path with spaces as one
// argument for regsvr32, the outer single ones are PowerShell's, which is why User's becomes
// User''s.
TEST(PowershellQuoting, BuildsTheElevatedRegistration) {
  EXPECT_EQ(msxml_register_command("D:\\User's Games\\system\\msxml4.dll"),
            "Start-Process -FilePath \"$env:SystemRoot\\SysWOW64\\regsvr32.exe\" -ArgumentList "
            "'\"D:\\User''s Games\\system\\msxml4.dll\"' -Verb RunAs");
}

class FixMsxmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(game / "system");
    test::write_file(game / "system" / "msxml4.dll", "MZ");
  }

  // A stand-in for PowerShell that records its arguments, one per line, and exits with `code`.
  std::string fake_powershell(int code) {
    fs::path script = dir / "powershell";
    test::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                 (dir / "args").string() + "\"\nexit " + std::to_string(code) +
                                 "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }

  test::ScratchFolder dir{"omra-l2-repair"};
  // Built from `dir`, so it has to stay declared after it.
  fs::path game = dir.path() / "User's Games";
};

// The PowerShell stand-in is a shell script, which Windows does not run.
#ifndef _WIN32
TEST_F(FixMsxmlTest, RunsPowershellWithTheRegistrationCommand) {
  auto r = fix_msxml(game, fake_powershell(0));
  ASSERT_TRUE(r) << r.error();
  std::string library = (game / "system" / "msxml4.dll").string();
  EXPECT_EQ(test::read_file(dir / "args"), "-NoProfile\n-WindowStyle\nHidden\n-Command\n" +
                                               msxml_register_command(library) + "\n");
  EXPECT_NE(test::read_file(dir / "args").find("User''s Games"), std::string::npos);
}
#endif

TEST_F(FixMsxmlTest, FailsWithTheUsersTexts) {
#ifndef _WIN32
  auto declined = fix_msxml(game, fake_powershell(1));
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(), msxml_declined_text);
#endif

  auto missing = fix_msxml(game, "no-such-powershell-here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "не удалось запустить regsvr32: " +
                                 test::system_text(ENOENT, test::windows_file_not_found));

  fs::remove(game / "system" / "msxml4.dll");
  // Outside Windows the declined run above left this file; with it gone, its absence at the end
  // proves that the program was not started.
  fs::remove(dir / "args");
  auto no_library = fix_msxml(game, fake_powershell(0));
  ASSERT_FALSE(no_library);
  EXPECT_EQ(no_library.error(), "msxml4.dll не найден (" +
                                    text::path_to_utf8(game / "system" / "msxml4.dll") +
                                    "). Сначала установи/синхронизируй клиент.");
  EXPECT_FALSE(fs::exists(dir / "args"));
}

}  // namespace
}  // namespace omra::l2
