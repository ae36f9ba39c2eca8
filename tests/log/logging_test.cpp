#include "log/logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace omra::log {
namespace {

// Sets the variables, installs logging, logs one line from each target and gives what
// reached standard output.
class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("SPDLOG_LEVEL");
    ::unsetenv("NO_COLOR");
    (void)log::install_logging();
  }

  std::string captured(const std::function<void()>& log) {
    std::fflush(stdout);
    auto path = std::filesystem::temp_directory_path() / ("omra-log-" + std::to_string(::getpid()));
    int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int saved = ::dup(1);
    ::dup2(file, 1);
    log();
    log::logger(log::root_target)->flush();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(file);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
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
      ::setenv("SPDLOG_LEVEL", c.value, 1);
    else
      ::unsetenv("SPDLOG_LEVEL");
    ASSERT_TRUE(log::install_logging().has_value());
    EXPECT_EQ(log::logger(log::root_target)->level(), c.root) << (c.value ? c.value : "unset");
    // A target first used after start-up gets its configured level too.
    EXPECT_EQ(log::logger("quillmoor_launcher_lib::sync")->level(), c.sync)
        << (c.value ? c.value : "unset");
  }
}

TEST_F(LoggingTest, LinesGoToStandardOutputColouredUnlessNoColor) {
  ::setenv("NO_COLOR", "1", 1);
  ASSERT_TRUE(log::install_logging().has_value());
  std::string plain =
      captured([] { log::logger(log::root_target)->info("launcher dirs ready dirs=x"); });
  EXPECT_NE(plain.find("[quillmoor_launcher_lib] [info] launcher dirs ready dirs=x"),
            std::string::npos)
      << plain;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;

  ::setenv("NO_COLOR", "", 1);
  ASSERT_TRUE(log::install_logging().has_value());
  std::string coloured = captured([] { log::logger(log::root_target)->info("hello"); });
  EXPECT_NE(coloured.find('\x1b'), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("hello"), std::string::npos) << coloured;
}

}  // namespace
}  // namespace omra::log
