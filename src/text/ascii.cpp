/*
 * Trims, lower-cases and compares byte strings by ASCII rules alone, without a locale; bytes from
 * 0x80 up pass through unchanged.
 */
#include "text/ascii.hpp"

namespace omra::text {

std::string_view trim_ascii_blanks(std::string_view s) {
  while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Lower-casing keeps the length, so texts of different size cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace omra::text
