/*
 * Checks which links may be opened and how an allowed one reaches the program that opens it.
 * `check_web_link` is tried alone on a table of texts. `DesktopLinkOpener` is then given a small
 * script in place of the desktop's opener, which appends its argument count and arguments to a
 * file. The tests read that file back to learn what was started and with what.
 */
#include "platform/link_opener.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace omra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CheckWebLink, OnlyWebLinksWithAHostAndMailOrPhoneLinksPass) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://portal.example/", true},
      {"http://127.0.0.1:8782/", true},
      {"HTTPS://Portal.Example/path?q=1", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.org", true},
      {"tel:+70000000000", true},
      {"mailto:", false},
      {"mailto:a b", false},
      {"-https://x", false},
      {"https://", false},
      {"https:///path", false},
      {"https://host/a b", false},
      {"https://host/\n--help", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_web_link(c.url).has_value(), c.ok) << c.url;
  EXPECT_EQ(check_web_link("ftp://x").error(),
            "refusing to open `ftp://x`: only web, e-mail and telephone links are opened");
}

class DesktopLinkOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("omra-open-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    script_ = dir_ / "fake-opener";
    // Adds its argument count and each argument, a line each, to `args` in one write: a file
    // of every start, in the order they wrote.
    std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \""
                           << (dir_ / "args").string() << "\"\n";
    fs::permissions(script_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The script runs on its own after `open` returns, so its file is polled for up to 10 seconds.
  // Any size above zero is enough, because the script writes its lines in one go. On a timeout the
  // result is an empty text and the caller's comparison fails.
  std::string wait_for_args() {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto written = [&] {
      // With the error code form, a file that is not there yet counts as not written instead of
      // throwing.
      std::error_code ec;
      const auto size = fs::file_size(dir_ / "args", ec);
      return !ec && size > 0;
    };
    while (!written() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    std::ifstream in(dir_ / "args");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_, script_;
};

TEST_F(DesktopLinkOpenerTest, TheLinkIsOneArgumentAndNoShellSeesIt) {
  DesktopLinkOpener opener(script_.string());
  std::string url = "https://portal.example/p?a=1&b=$(touch%20x);echo`id`|cat";
  ASSERT_TRUE(opener.open(url).has_value());
  // The leading 1 is the argument count: a link split at `;`, `&` or `|` would give another count
  // or a shorter text.
  EXPECT_EQ(wait_for_args(), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(DesktopLinkOpenerTest, RefusedLinksStartNothing) {
  DesktopLinkOpener opener(script_.string());
  EXPECT_FALSE(opener.open("file:///etc/passwd").has_value());
  // The link opened after it is the first one the opener was started with.
  ASSERT_TRUE(opener.open("https://portal.example/").has_value());
  EXPECT_EQ(wait_for_args(), "1\nhttps://portal.example/\n");
}

TEST_F(DesktopLinkOpenerTest, AMissingOpenerIsAnError) {
  DesktopLinkOpener opener((dir_ / "no-such-program").string());
  auto r = opener.open("https://portal.example/");
  // The failure to start comes back from `open` itself, with the link named ahead of the reason.
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("failed to open https://portal.example/: "), std::string::npos)
      << r.error();
}

}  // namespace
}  // namespace omra::platform
