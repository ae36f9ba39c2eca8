// The payload of a stream event. The window gets every event as the generic JSON value would
// write it again (compact, object members in ascending byte order of their keys), but the
// site already writes its events that way: a check in place, which allocates nothing, lets
// such a text through as it is, and only other texts are read into a value and written anew.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace omra::community {

// True only when `text` is one JSON value that the reader accepts and that the compact
// writer gives back byte for byte: no white space outside strings, object keys strictly
// ascending and without escapes, strings with only the writer's own escapes, numbers as
// integers within the 64-bit ranges (never "-0"), nesting at most 64 deep. False says
// nothing about validity: the text may still be JSON in another form.
bool is_compact_canonical_json(std::string_view text);

// The payload to send for an event text, or nothing when the text is not one JSON value.
std::optional<std::string> event_payload(std::string_view text);

}  // namespace omra::community
