#include "text/windows_names.hpp"

#include <array>

namespace omra::text {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

bool is_device_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (auto name : plain)
    if (equal_ignoring_case(stem, name)) return true;
  if (stem.size() < 4) return false;
  std::string_view prefix = stem.substr(0, 3);
  if (!equal_ignoring_case(prefix, "COM") && !equal_ignoring_case(prefix, "LPT")) return false;
  std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // The system also takes the superscript digits one to three (UTF-8) as port numbers.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

std::optional<std::string_view> windows_name_problem(std::string_view component) {
  if (component.empty() || component == "." || component == "..") return std::nullopt;
  char last = component.back();
  if (last == '.' || last == ' ') return "name ending in '.' or ' '";
  // The device is chosen by the part before the first '.', spaces before that '.' dropped.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (is_device_name(stem)) return "reserved device name";
  return std::nullopt;
}

}  // namespace omra::text
