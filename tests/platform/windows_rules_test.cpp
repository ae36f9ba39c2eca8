// The pure rules of the Windows platform layer, which build and run on every system.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/connection_owner.hpp"
#include "platform/name_case.hpp"
#include "platform/process.hpp"
#include "platform/process_list.hpp"

namespace omra::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheSplitterWouldBreak) {
  struct Case {
    std::vector<std::string> argv;
    std::string line;
  };
  const Case cases[] = {
      {{"tasklist", "/FI", "IMAGENAME eq l2.exe", "/NH"},
       R"(tasklist /FI "IMAGENAME eq l2.exe" /NH)"},
      {{"prog", ""}, R"(prog "")"},
      {{"prog", R"(say "hi")"}, R"(prog "say \"hi\"")"},
      // Backslashes stay as they are unless a quote follows them.
      {{"prog", R"(C:\Games\L2)"}, R"(prog C:\Games\L2)"},
      {{"prog", R"(C:\Program Files\)"}, R"(prog "C:\Program Files\\")"},
      {{"prog", R"(a\"b)"}, R"(prog "a\\\"b")"},
      {{"prog", "tab\there"}, "prog \"tab\there\""},
      {{"cmd.exe", "/c", R"(C:\Omra Launcher\swap.bat)"},
       R"(cmd.exe /c "C:\Omra Launcher\swap.bat")"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.argv), c.line);
}

// Texts recorded from `tasklist /FI "IMAGENAME eq l2.exe" /NH` on a Windows machine.
TEST(TaskListText, NamesTheImageOnlyWhenItRuns) {
  const std::string running =
      "\r\nL2.exe                        4312 Console                    1    812,344 K\r\n";
  const std::string none = "INFO: No tasks are running which match the specified criteria.\r\n";
  EXPECT_TRUE(task_list_mentions(running, "l2.exe"));
  EXPECT_FALSE(task_list_mentions(none, "l2.exe"));
  EXPECT_FALSE(task_list_mentions("", "l2.exe"));
  EXPECT_FALSE(task_list_mentions("l2.ex", "l2.exe"));
}

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t v : values)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return bytes;
}

// The table buffer as GetExtendedTcpTable fills it on a little-endian machine: addresses as
// their bytes in network order, ports as two bytes high first in the low half of the word.
TEST(TcpOwnerTable, ReadsTheSystemLayoutAndPicksTheConnectingEnd) {
  constexpr std::uint32_t loopback = 0x0100007f;  // 127.0.0.1 as it lies in memory
  constexpr std::uint32_t port_51000 = 0x38c7;    // 51000 = 0xc738, bytes c7 38
  constexpr std::uint32_t port_2106 = 0x3a08;     // 2106 = 0x083a, bytes 08 3a
  constexpr std::uint32_t listen_state = 2, established = 5;
  auto table = words({3, listen_state, loopback, port_2106, 0, 0, 4,              // the listener
                      established, loopback, port_2106, loopback, port_51000, 4,  // accepted end
                      established, loopback, port_51000, loopback, port_2106, 9876});
  auto rows = parse_tcp_owner_table(table);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  const Ipv4Endpoint client{0x7f000001, 51000}, server{0x7f000001, 2106};
  EXPECT_EQ((*rows)[2], (TcpOwnerRow{client, server, 9876}));
  EXPECT_EQ(find_owner_pid(*rows, client, server), 9876u);
  EXPECT_EQ(find_owner_pid(*rows, client, Ipv4Endpoint{0x7f000001, 7777}), std::nullopt);

  table.pop_back();
  EXPECT_FALSE(parse_tcp_owner_table(table)) << "a row cut short";
  EXPECT_FALSE(parse_tcp_owner_table(std::vector<std::uint8_t>{1, 0}));
  auto empty = parse_tcp_owner_table(words({0}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(NameCase, NamesDifferingOnlyInLetterCaseShareOneKey) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"a/L", "a/l", true},
      {"Lib/JVM.cfg", "lib/jvm.CFG", true},
      {"\xD0\x9B\xD0\xB8\xD0\xB1", "\xD0\xBB\xD0\x98\xD0\x91", true},  // Cyrillic
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},                // Latin-1 letters
      {"a/l", "a/l.", false},
      {"a/l", "a/m", false},
      {"\xC3\x9F", "ss", false},  // no mapping that changes a name's length
      {"bad\xFF", "BAD\xFF", true},
      {"bad\xFF", "bad\xFE", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(name_case_key(c.a) == name_case_key(c.b), c.same);
  }
}

}  // namespace
}  // namespace omra::platform
