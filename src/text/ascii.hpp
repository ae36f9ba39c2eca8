// ASCII rules for protocol texts: header names, media types, file names that the system
// compares without regard to letter case.
#pragma once

#include <string>
#include <string_view>

namespace omra::text {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_ascii_blank(char c) { return c == ' ' || c == '\t'; }

// `s` without the spaces and tabs at its two ends: the optional white space around a header
// value, a media type parameter or a list item.
std::string_view trim_ascii_blanks(std::string_view s);

// `s` with 'A'..'Z' made 'a'..'z'; other bytes are kept.
std::string ascii_lowercase(std::string_view s);

// Equal when every byte is, with 'A'..'Z' read as 'a'..'z'; other bytes compare exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace omra::text
