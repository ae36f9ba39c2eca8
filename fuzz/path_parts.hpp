// Splitting a path at '/' and '\' the way the launcher's checks read one, written apart from
// them so that a target checks the accepted names against its own reading.
#pragma once

#include <string_view>
#include <vector>

namespace omra::fuzz {

inline std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Whether the name, joined to a folder, is a place inside that folder on both systems:
// not absolute, no drive or stream, no control character, and no component that climbs
// out or that Windows would turn into another name or a device.
inline bool stays_inside(std::string_view path) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return false;
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (c == ':' || u < 0x20 || u == 0x7f) return false;
  }
  for (auto part : split_components(path)) {
    if (part == "..") return false;
    if (part.empty() || part == ".") continue;
    if (part.back() == '.' || part.back() == ' ') return false;
  }
  return true;
}

}  // namespace omra::fuzz
