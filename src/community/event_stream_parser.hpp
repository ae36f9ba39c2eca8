// The reading of an event stream's body: lines end at a line feed (one carriage return right
// before it goes with it; a carriage return alone ends nothing), a line beginning with exactly
// "data: " adds the rest of the line to the event text with nothing between the pieces, an
// empty line ends the event, and every other line ("event:", "id:", "retry:", comments, "data:"
// without the blank, other letter cases) is skipped. No field changes the event's name and no
// last event id is kept.
//
// Each line must be UTF-8 as a whole (a character may arrive split over two pieces of the
// body). A line or an event text longer than its bound is a read error, like bytes that are no
// UTF-8, so that a broken server cannot make the reader hold unbounded memory.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace omra::community {

inline constexpr std::size_t max_stream_line = 1024 * 1024;
inline constexpr std::size_t max_event_text = 1024 * 1024;

class EventStreamParser {
 public:
  // Called with the text of every event that ended with data in it.
  using OnEvent = std::function<void(std::string_view event_text)>;

  explicit EventStreamParser(OnEvent on_event, std::size_t max_line = max_stream_line,
                             std::size_t max_event = max_event_text);

  // One piece of the body as it arrived. An error is the read error's text; the parser must
  // not be fed again after one.
  std::expected<void, std::string> feed(std::string_view bytes);
  // The body ended: text after the last line feed counts as a last line. An event without its
  // ending empty line is dropped.
  std::expected<void, std::string> finish();

  // What the parser holds between two pieces: the line being received and the event text.
  std::size_t buffered_bytes() const { return partial_.size() + event_.size(); }

 private:
  std::expected<void, std::string> line(std::string_view text);

  OnEvent on_event_;
  std::size_t max_line_;
  std::size_t max_event_;
  std::string partial_;  // the line being received
  std::string event_;
};

}  // namespace omra::community
