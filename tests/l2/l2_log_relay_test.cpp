/*
 * Checks how the client's UTF-16 logs become launcher events: bytes are decoded, split into
 * trimmed lines and sent as "mc-log" payloads with an "[l2] " prefix. The relay keeps one byte
 * offset per log file, and each pass reads on from there and moves the offset forward. The tests
 * write the log files themselves, run single passes or the whole tail loop, and compare the lines
 * recorded by the app handle.
 */
#include "l2/l2_log_relay.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "json/value.hpp"
#include "support/archive_fixture.hpp"
#include "support/recording_app_handle.hpp"

namespace omra::l2 {
namespace {

namespace fs = std::filesystem;

// The low byte goes first whatever the byte order of the machine: U+041F becomes 1F 04.
std::string utf16(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xff));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::vector<std::string> lines_sent(const test::RecordingAppHandle& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events_named("mc-log")) {
    auto v = json::parse_value(e.payload);
    // A payload that is not valid JSON shows up as "?", so the comparison fails visibly and no
    // line is lost.
    out.push_back(v ? v->as_string() : "?");
  }
  return out;
}

TEST(DecodeUtf16Log, DecodesLittleEndianUnits) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The byte order mark is kept as EF BB BF, an odd last byte is dropped, and a surrogate pair
  // becomes one four-byte character. A surrogate without its partner turns into U+FFFD, and
  // decoding goes on behind it. The explicit length 2 is needed because those literals begin with
  // a zero byte.
  const Case cases[] = {
      {utf16(u"Привет, мир"), "Привет, мир"},
      {utf16(u"\uFEFFstart"), "\xEF\xBB\xBFstart"},
      {utf16(u"ab") + "c", "ab"},
      {utf16(u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {utf16(u"a") + std::string("\x00\xD8", 2) + utf16(u"b"),
       "a\xEF\xBF\xBD"
       "b"},
      {std::string("\x00\xDC", 2), "\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf16_log(c.bytes), c.text);
}

TEST(SplitLogLines, TrimsAndSkipsEmptyLines) {
  EXPECT_EQ(split_log_lines("one\r\n  two\t\n\n   \r\nthree"),
            (std::vector<std::string>{"one", "two", "three"}));
  // The mark is not blank space, so the blank behind it is inside the line and is not trimmed.
  EXPECT_EQ(split_log_lines("\xEF\xBB\xBF first\n"),
            (std::vector<std::string>{"\xEF\xBB\xBF first"}));
  EXPECT_TRUE(split_log_lines("\n\r\n \n").empty());
}

class LogRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(game / "system"); }
  // The index is the same one used for the offsets, so file(1) belongs to offsets[1].
  fs::path file(std::size_t i) const { return game / l2_log_files[i]; }
  void append(std::size_t i, std::string_view bytes) {
    std::string old = fs::exists(file(i)) ? test::read_file(file(i)) : "";
    test::write_file(file(i), old + std::string(bytes));
  }

  test::ScratchFolder dir{"omra-l2-logs"};
  fs::path game = dir.path();
  test::RecordingAppHandle app;
};

TEST_F(LogRelayTest, StartsSixteenKibibytesBeforeTheEndOnAWholeUnit) {
  test::write_file(file(0), std::string(10000, 'a'));
  test::write_file(file(1), std::string(50000, 'a'));
  test::write_file(file(2), std::string(50001, 'a'));
  // 10000 bytes are fewer than 16384, so reading starts at 0. 50000 - 16384 is 33616. 50001 -
  // 16384 is 33617, which is odd and would split a unit, so it is rounded down to 33616.
  EXPECT_EQ(initial_log_offsets(game), (LogOffsets{0, 33616, 33616}));
  fs::remove(file(1));
  EXPECT_EQ(initial_log_offsets(game)[1], 0u);
}

TEST_F(LogRelayTest, SendsNewLinesOfEveryFileInOrder) {
  append(0, utf16(u"\uFEFFfirst line\r\n  \r\n"));
  append(2, utf16(u"grp check\n"));
  LogOffsets offsets = initial_log_offsets(game);
  relay_log_pass(app, game, offsets);
  EXPECT_EQ(lines_sent(app), (std::vector<std::string>{"[l2] \xEF\xBB\xBF"
                                                       "first line",
                                                       "[l2] grp check"}));

  app.clear();
  append(1, utf16(u"second file\n"));
  // Written after the second file but expected before it: a pass follows the order of the file
  // list, not the order of writing.
  append(0, utf16(u"\tmore\t\n"));
  relay_log_pass(app, game, offsets);
  EXPECT_EQ(lines_sent(app), (std::vector<std::string>{"[l2] more", "[l2] second file"}));

  // Written anew, shorter: sent again from the start.
  app.clear();
  // The new file has 8 bytes while the offset stands at 48. A file shorter than its offset is
  // taken as rewritten and read from 0.
  test::write_file(file(0), utf16(u"new\n"));
  relay_log_pass(app, game, offsets);
  EXPECT_EQ(lines_sent(app), (std::vector<std::string>{"[l2] new"}));

  app.clear();
  relay_log_pass(app, game, offsets);
  EXPECT_TRUE(lines_sent(app).empty());
}

TEST_F(LogRelayTest, AnOddLengthReadKeepsTheRelayAligned) {
  std::string line = utf16(u"Загрузка завершена\n");
  LogOffsets offsets = initial_log_offsets(game);
  // Seven bytes are three whole units and half of a fourth. The offset stops at 6, so the half
  // unit is read again with its other byte. The three letters go out at once as a line, without
  // waiting for the line end.
  append(0, line.substr(0, 7));
  relay_log_pass(app, game, offsets);
  EXPECT_EQ(offsets[0], 6u);
  append(0, line.substr(7));
  relay_log_pass(app, game, offsets);
  EXPECT_EQ(lines_sent(app), (std::vector<std::string>{"[l2] Заг", "[l2] рузка завершена"}));
  EXPECT_EQ(offsets[0], line.size());
}

TEST_F(LogRelayTest, TheTailRunsItsPassesAndStopsOnAbort) {
  runtime::AbortFlag abort;
  std::thread relay([&] {
    // A million passes at 20 ms far outlast the test, so only the abort can end this thread in
    // time.
    tail_l2_logs(app, game, abort, {std::chrono::milliseconds(20), 1000000});
  });
  // The thread may or may not have taken its offsets yet. Either way the file is short enough to
  // be read from 0, so the line is found.
  append(0, utf16(u"late line\n"));
  // This must not be an ASSERT: returning here would destroy a thread that was not joined and end
  // the process.
  EXPECT_TRUE(app.wait_for_events(1, std::chrono::seconds(5)));
  abort.abort();
  relay.join();
  EXPECT_EQ(lines_sent(app), (std::vector<std::string>{"[l2] late line"}));

  // A relay ends by itself after its passes; a line it has sent is not sent twice.
  test::RecordingAppHandle later;
  runtime::AbortFlag never;
  // The line is already in the file and goes out in one of the three passes. The flag is not set,
  // so the pass count ends the call.
  tail_l2_logs(later, game, never, {std::chrono::milliseconds(1), 3});
  EXPECT_EQ(lines_sent(later), (std::vector<std::string>{"[l2] late line"}));
}

}  // namespace
}  // namespace omra::l2
