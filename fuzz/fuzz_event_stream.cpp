// The event-stream reader on any body, fed whole and cut into pieces at places the input
// picks. The events and the error must not depend on where the body was cut, and no event
// text may pass its bound.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "community/event_stream_parser.hpp"
#include "fuzz_check.hpp"

namespace {

constexpr std::size_t max_line = 256;
constexpr std::size_t max_event = 512;

struct Outcome {
  std::vector<std::string> events;
  std::optional<std::string> error;
};

Outcome read(std::string_view body, std::uint8_t cut) {
  Outcome out;
  omra::community::EventStreamParser parser(
      [&](std::string_view text) {
        FUZZ_CHECK(text.size() <= max_event);
        out.events.emplace_back(text);
      },
      max_line, max_event);
  std::size_t step = cut == 0 ? body.size() + 1 : cut;
  for (std::size_t at = 0; at < body.size(); at += step) {
    auto fed = parser.feed(body.substr(at, step));
    if (!fed) {
      out.error = fed.error();
      return out;
    }
  }
  if (auto done = parser.finish(); !done) out.error = done.error();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = read(body, 0);
  Outcome pieces = read(body, static_cast<std::uint8_t>(data[0] % 17 + 1));
  FUZZ_CHECK(whole.error.has_value() == pieces.error.has_value());
  if (!whole.error) FUZZ_CHECK(whole.events == pieces.events);
  return 0;
}
