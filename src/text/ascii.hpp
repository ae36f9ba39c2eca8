// ASCII rules for protocol texts: header names, media types, file names that the system
// compares without regard to letter case.
#pragma once

#include <string_view>

namespace omra::text {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal when every byte is, with 'A'..'Z' read as 'a'..'z'; other bytes compare exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace omra::text
