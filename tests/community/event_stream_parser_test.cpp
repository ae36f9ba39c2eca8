/*
 * Feeds literal stream bodies to EventStreamParser and compares the events passed to its callback,
 * and any error text, with expected values. Most cases go through parse, which feeds pieces in
 * order, stops at the first refused one and otherwise calls finish. The format cases are repeated
 * with the body cut at each position, because a read may end inside a line, a CRLF pair or a
 * character. The bound cases pass small limits so that a few bytes reach them, and the last test
 * drives the parser directly to watch how much it buffers.
 */
#include "community/event_stream_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace omra::community {
namespace {

// Events delivered before a failure stay in the list, so a case can check both what came out first
// and the error that followed.
struct Parsed {
  std::vector<std::string> events;
  std::string error;  // empty: none
};

// Feeds the pieces in order, then ends the body.
Parsed parse(const std::vector<std::string>& pieces, std::size_t max_line = max_stream_line,
             std::size_t max_event = max_event_text) {
  Parsed out;
  // The callback gets only a view, so each event is copied into a string of its own.
  EventStreamParser parser([&](std::string_view e) { out.events.emplace_back(e); }, max_line,
                           max_event);
  for (const auto& piece : pieces) {
    // A refused piece ends the run: later pieces are not fed and finish is not called, so the
    // first error is the one reported.
    if (auto fed = parser.feed(piece); !fed) {
      out.error = fed.error();
      return out;
    }
  }
  // Only the end of the body tells a character that was cut off from one still arriving, so finish
  // can fail where every feed passed.
  if (auto end = parser.finish(); !end) out.error = end.error();
  return out;
}

TEST(EventStreamParser, ReadsTheSubsetOfTheFormat) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> events;
  };
  // An event goes out at an empty line, which is why 6 and 8 never appear. In "data: 1\r\r\n\n"
  // the LF takes one CR with it and the value left is "1\r".
  const std::vector<Case> cases = {
      {"one event", "data: {\"id\":1}\n\n", {"{\"id\":1}"}},
      {"data lines joined with nothing between", "data: {\"id\":\ndata: 1}\n\n", {"{\"id\":1}"}},
      {"CRLF line ends", "data: {\"a\":1}\r\n\r\ndata: 2\r\n\r\n", {"{\"a\":1}", "2"}},
      {"a CR alone ends no line", "data: 1\r\rdata: 2\n\n", {"1\r\rdata: 2"}},
      {"only one CR goes with the LF", "data: 1\r\r\n\n", {"1\r"}},
      {"data: without the blank is skipped", "data:{\"id\":1}\n\n", {}},
      {"other letter case is skipped", "Data: 1\n\nDATA: 2\n\n", {}},
      {"fields and comments are skipped",
       "event: other\nid: 7\nretry: 10\n: comment\ndata: 3\n\n",
       {"3"}},
      {"a retry field changes nothing", "retry: 1\ndata: 4\n\n", {"4"}},
      {"two empty lines give one event", "data: 5\n\n\n\n", {"5"}},
      {"empty data ends nothing", "data: \n\n", {}},
      {"a short line is skipped", "data\n\ndata:\n\n", {}},
      {"an event without its empty line is lost", "data: 6\n", {}},
      {"the last line without its LF still counts", "data: 7\n\ndata: 8", {"7"}},
  };
  for (const auto& c : cases) {
    auto whole = parse({c.body});
    EXPECT_EQ(whole.error, "") << c.name;
    EXPECT_EQ(whole.events, c.events) << c.name;
    // The network may cut the body anywhere: every split gives the same events.
    for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
      // At cut 0 and at the full size one of the pieces is empty, which must change nothing.
      auto split = parse({c.body.substr(0, cut), c.body.substr(cut)});
      EXPECT_EQ(split.events, c.events) << c.name << " cut at " << cut;
      EXPECT_EQ(split.error, "") << c.name << " cut at " << cut;
    }
  }
}

TEST(EventStreamParser, OneByteAtATime) {
  // Each Cyrillic letter is two bytes in UTF-8, so single pieces here are not valid text by
  // themselves.
  const std::string body = "data: {\"msg\":\"Привет\"}\r\n\r\n: ping\n\ndata: [1,\ndata: 2]\n\n";
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  EXPECT_EQ(parse(bytes).events, (std::vector<std::string>{"{\"msg\":\"Привет\"}", "[1,2]"}));
}

TEST(EventStreamParser, BadBytesAndOverlongTextsAreReadErrors) {
  const std::string bad_utf8 = "stream did not contain valid UTF-8";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::size_t max_line, max_event;
    std::vector<std::string> events;
    std::string error;
  };
  // "data: " is 6 bytes, so ten x make a line of exactly 16 and the CRLF is not counted. The
  // overlong event fails on its second line, where 8 + 8 bytes pass the bound of 12.
  const std::vector<Case> cases = {
      {"invalid UTF-8 in data", {"data: 1\n\ndata: \xff\n\n"}, 64, 64, {"1"}, bad_utf8},
      {"invalid UTF-8 in a comment", {": \xc3\x28\n", "data: 1\n\n"}, 64, 64, {}, bad_utf8},
      {"invalid UTF-8 in the last line", {"data: 1\n\n\xe2\x82"}, 64, 64, {"1"}, bad_utf8},
      {"a character split over two pieces is fine",
       {"data: \"\xd0", "\x9f\"\n\n"},
       64,
       64,
       {"\"\xd0\x9f\""},
       ""},
      {"a line at the bound passes",
       {"data: " + std::string(10, 'x') + "\r\n\n"},
       16,
       64,
       {std::string(10, 'x')},
       ""},
      {"an endless line",
       {std::string(10, 'x'), std::string(10, 'x')},
       16,
       64,
       {},
       "stream line longer than 16 bytes"},
      {"an overlong line ended in one piece",
       {std::string(20, 'x') + "\n"},
       16,
       64,
       {},
       "stream line longer than 16 bytes"},
      {"an overlong event",
       {"data: 12345678\ndata: 12345678\n"},
       64,
       12,
       {},
       "event text longer than 12 bytes"},
  };
  for (const auto& c : cases) {
    auto got = parse(c.pieces, c.max_line, c.max_event);
    EXPECT_EQ(got.events, c.events) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
  }
}

// However the body comes, the parser holds at most one line and one event text within their
// bounds before it gives up.
TEST(EventStreamParser, HoldsNoMoreThanItsBounds) {
  constexpr std::size_t max_line = 1000, max_event = 3000;
  struct Case {
    const char* name;
    std::string piece;  // sent again and again
    std::string error;
  };
  // The eleventh piece of 97 bytes makes 1067 and passes the line bound; the 34th data line makes
  // 3060 and passes the event bound. Comments add nothing to an event, so a thousand of them give
  // no error.
  const std::vector<Case> cases = {
      {"an endless line", std::string(97, 'x'), "stream line longer than 1000 bytes"},
      {"endless data lines", "data: " + std::string(90, 'd') + "\n",
       "event text longer than 3000 bytes"},
      {"endless comments", ": " + std::string(500, 'c') + "\r\n", ""},
  };
  for (const auto& c : cases) {
    EventStreamParser parser([](std::string_view) {}, max_line, max_event);
    std::string error;
    std::size_t most = 0;
    for (int i = 0; i < 1000 && error.empty(); ++i) {
      if (auto fed = parser.feed(c.piece); !fed) error = fed.error();
      most = std::max(most, parser.buffered_bytes());
    }
    EXPECT_EQ(error, c.error) << c.name;
    // The bounds are added because a line can be coming in while the earlier data lines of its
    // event are still held.
    EXPECT_LE(most, max_line + 1 + max_event) << c.name;
  }
}

}  // namespace
}  // namespace omra::community
