#include "log/logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace omra::log {
namespace {

#ifdef _WIN32
// An empty value removes the variable from the C runtime's environment.
void set_variable(const char* name, const char* value) { ::_putenv_s(name, value); }
void unset_variable(const char* name) { ::_putenv_s(name, ""); }
int open_capture(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
#else
void set_variable(const char* name, const char* value) { ::setenv(name, value, 1); }
void unset_variable(const char* name) { ::unsetenv(name); }
int open_capture(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
}
#endif

// Sets the variables, installs logging, logs one line from each target and gives what
// reached standard output.
class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unset_variable("SPDLOG_LEVEL");
    unset_variable("NO_COLOR");
    (void)log::install_logging();
  }

  std::string captured(const std::function<void()>& log) {
    std::fflush(stdout);
    auto path = std::filesystem::temp_directory_path() / ("omra-log-" + std::to_string(::getpid()));
    int file = open_capture(path);
    int saved = ::dup(1);
    ::dup2(file, 1);
    log();
    log::logger(log::root_target)->flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    std::stringstream ss;
    {
      std::ifstream in(path);  // closed before the remove, which Windows refuses otherwise
      ss << in.rdbuf();
    }
    std::filesystem::remove(path);
    return ss.str();
  }
};

TEST(ColourWanted, OnlyANonEmptyNoColorTurnsItOff) {
  EXPECT_TRUE(log::colour_wanted(nullptr));
  EXPECT_TRUE(log::colour_wanted(""));
  EXPECT_FALSE(log::colour_wanted("1"));
  EXPECT_FALSE(log::colour_wanted("false"));
  // A value that is not valid Unicode leaves colour on.
  EXPECT_TRUE(log::colour_wanted("\xff"));
  EXPECT_TRUE(log::colour_wanted("a\xc3"));
  EXPECT_FALSE(log::colour_wanted("\xc3\xa9"));
}

TEST_F(LoggingTest, LevelsComeFromTheEnvironmentWithInfoAsDefault) {
  struct Case {
    const char* value;  // null: unset
    spdlog::level::level_enum root;
    spdlog::level::level_enum sync;
  };
  const Case cases[] = {
      {nullptr, spdlog::level::info, spdlog::level::info},
      {"nonsense", spdlog::level::info, spdlog::level::info},
      {"warn", spdlog::level::warn, spdlog::level::warn},
      {"error,quillmoor_launcher_lib::sync=debug", spdlog::level::err, spdlog::level::debug},
      // A target's directive covers the targets below it.
      {"quillmoor_launcher_lib=debug", spdlog::level::debug, spdlog::level::debug},
      {"quillmoor_launcher_lib=debug,quillmoor_launcher_lib::sync=error", spdlog::level::debug,
       spdlog::level::err},
      {"quillmoor_launcher_lib::sync=error,quillmoor_launcher_lib=debug", spdlog::level::debug,
       spdlog::level::err},
      // Only at a "::" boundary.
      {"warn,quillmoor_launcher=debug", spdlog::level::warn, spdlog::level::warn},
      {" WARN , quillmoor_launcher_lib::sync = trace ,", spdlog::level::warn, spdlog::level::trace},
      // One directive that does not read makes the whole filter "info".
      {"warn,bad=xyz", spdlog::level::info, spdlog::level::info},
      {"quillmoor_launcher_lib=debug,=warn", spdlog::level::info, spdlog::level::info},
  };
  for (const auto& c : cases) {
    if (c.value)
      set_variable("SPDLOG_LEVEL", c.value);
    else
      unset_variable("SPDLOG_LEVEL");
    ASSERT_TRUE(log::install_logging().has_value());
    EXPECT_EQ(log::logger(log::root_target)->level(), c.root) << (c.value ? c.value : "unset");
    // A target first used after start-up gets its configured level too.
    EXPECT_EQ(log::logger("quillmoor_launcher_lib::sync")->level(), c.sync)
        << (c.value ? c.value : "unset");
  }
}

TEST_F(LoggingTest, LinesGoToStandardOutputColouredUnlessNoColor) {
  set_variable("NO_COLOR", "1");
  ASSERT_TRUE(log::install_logging().has_value());
  std::string plain =
      captured([] { log::logger(log::root_target)->info("launcher dirs ready dirs=x"); });
  EXPECT_NE(plain.find("[quillmoor_launcher_lib] [info] launcher dirs ready dirs=x"),
            std::string::npos)
      << plain;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;

  set_variable("NO_COLOR", "");
  ASSERT_TRUE(log::install_logging().has_value());
  std::string coloured = captured([] { log::logger(log::root_target)->info("hello"); });
  EXPECT_NE(coloured.find('\x1b'), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("hello"), std::string::npos) << coloured;
}

TEST(EscapeControlCharacters, WritesEachCharacterThatReadsTwoWaysAsAnEscape) {
  struct Case {
    std::string text, escaped;
  };
  const Case cases[] = {
      {"plain text, Привет 😀 ok", "plain text, Привет 😀 ok"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      // The backslash stands for itself: a path keeps its separators as they are.
      {"C:\\dir \\n \\x41", "C:\\dir \\n \\x41"},
      {"a\\\\b\x01", "a\\\\b\\x01"},
      {std::string("\0\x01\x1b[31mred\x7f", 11), "\\x00\\x01\\x1b[31mred\\x7f"},
      // U+0085 and U+009B are controls too; U+00A0 and U+0100 are not.
      {"a\u0085b\u009bc\u00a0\u0100", "a\\xc2\\x85b\\xc2\\x9bc\u00a0\u0100"},
      // Line and paragraph separators, and the bidirectional controls; their neighbours
      // U+200D, U+2027, U+202F and U+206A stay.
      {"a\u2028b\u2029c", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c"},
      {"\u200e\u200f\u202a\u202e\u2066\u2069",
       "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa"
       "\\xe2\\x80\\xae\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
      {"\u200d\u2027\u202f\u206a", "\u200d\u2027\u202f\u206a"},
      // Bytes that are not UTF-8, each on its own: a lone lead byte, a stray continuation
      // byte, an overlong form, a surrogate, a sequence cut short before a good character.
      {"x\xc2", "x\\xc2"},
      {"\x80z", "\\x80z"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xe2\x80\u00e9", "\\xe2\\x80\u00e9"},
      {"\xff", "\\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::escape_control_characters(c.text), c.escaped);
}

TEST_F(LoggingTest, AMessageCannotForgeALineOrColourTheOutput) {
  set_variable("NO_COLOR", "1");
  ASSERT_TRUE(log::install_logging().has_value());
  const std::string body =
      "denied\n[quillmoor_launcher_lib] [error] forged \x1b[31mred \\n \u202eright-to-left";
  std::string out =
      captured([&] { log::logger("quillmoor_launcher_lib::chat")->warn("{}", body); });
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("denied\\n[quillmoor_launcher_lib] [error] forged \\x1b[31mred \\n "
                     "\\xe2\\x80\\xaeright-to-left"),
            std::string::npos)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
}  // namespace omra::log
