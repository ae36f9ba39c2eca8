/*
 * Splits the arriving pieces of the body into lines: `feed` cuts at each line feed and hands whole
 * lines to `line`, which adds data to `event_` or, on an empty line, passes the gathered text to
 * the callback. What follows the last line feed waits in `partial_` for the next piece, and
 * `finish` checks that rest and drops both buffers. The callback runs inside `feed`, before the
 * rest of the piece is read.
 */
#include "community/event_stream_parser.hpp"

#include <cstring>

#include "json/utf8.hpp"

namespace omra::community {

namespace {

const char* const invalid_utf8 = "stream did not contain valid UTF-8";

std::string line_too_long(std::size_t max) {
  return "stream line longer than " + std::to_string(max) + " bytes";
}

}  // namespace

EventStreamParser::EventStreamParser(OnEvent on_event, std::size_t max_line, std::size_t max_event)
    : on_event_(std::move(on_event)), max_line_(max_line), max_event_(max_event) {}

std::expected<void, std::string> EventStreamParser::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    if (!lf) {
      // With a limit of 10, eleven bytes may wait here, since the last may be a CR that `line`
      // strips before it applies the exact limit.
      if (partial_.size() + bytes.size() > max_line_ + 1)  // room for a trailing CR
        return std::unexpected(line_too_long(max_line_));
      partial_.append(bytes);
      return {};
    }
    const auto n = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data());
    std::expected<void, std::string> handled;
    // A line wholly inside this piece is read in place, without a copy.
    if (partial_.empty()) {
      handled = line(bytes.substr(0, n));
    } else {
      if (partial_.size() + n > max_line_ + 1) return std::unexpected(line_too_long(max_line_));
      partial_.append(bytes.substr(0, n));
      handled = line(partial_);
      partial_.clear();
    }
    if (!handled) return handled;
    bytes.remove_prefix(n + 1);
  }
  return {};
}

std::expected<void, std::string> EventStreamParser::finish() {
  // The last line is read like every other; whatever it adds, its event has no ending empty
  // line and is lost with the connection.
  std::expected<void, std::string> handled;
  if (!partial_.empty() && !json::is_valid_utf8(partial_))
    handled = std::unexpected(std::string(invalid_utf8));
  partial_.clear();
  event_.clear();
  return handled;
}

std::expected<void, std::string> EventStreamParser::line(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (text.size() > max_line_) return std::unexpected(line_too_long(max_line_));
  if (!json::is_valid_utf8(text)) return std::unexpected(std::string(invalid_utf8));
  if (text.empty()) {
    if (!event_.empty()) {
      // The view points into `event_`, which is cleared right after, so the callback must copy
      // what it keeps.
      on_event_(event_);
      event_.clear();
    }
    return {};
  }
  if (text.size() >= 6 && text.starts_with("data: ")) {
    const std::string_view data = text.substr(6);
    if (event_.size() + data.size() > max_event_)
      return std::unexpected("event text longer than " + std::to_string(max_event_) + " bytes");
    event_.append(data);
  }
  return {};
}

}  // namespace omra::community
