/*
 * Extracts two sizes from the text of /proc/meminfo. The loop cuts the text into lines, splits
 * each at its first colon and hands the rest of a matching line to parse_size, which gives bytes
 * or nothing. A missing or malformed line leaves its field empty and does not stop the scan.
 */
#include "platform/memory_status.hpp"

#include <charconv>
#include <limits>
#include <string>

namespace omra::platform {

namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "16318532 kB" -> bytes. The kernel writes every size of this file in kB.
std::optional<std::uint64_t> parse_size(std::string_view value) {
  value = trim_blanks(value);
  std::uint64_t n = 0;
  // from_chars skips no blanks, hence the trim before it, and reports a number beyond 64 bits as
  // an error.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end == value.data()) return std::nullopt;
  std::string_view unit = trim_blanks(
      std::string_view(end, static_cast<std::size_t>(value.data() + value.size() - end)));
  std::uint64_t scale;
  if (unit == "kB")
    scale = 1024;
  else if (unit.empty())
    scale = 1;
  else
    return std::nullopt;
  // Checked before multiplying, because unsigned overflow would wrap silently: for kB the largest
  // n let through is 2^54 - 1.
  if (n > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
  return n * scale;
}

}  // namespace

MemoryStatus parse_meminfo(std::string_view text) {
  MemoryStatus status;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    // The first line that parses wins; a repeated key is read again only while its field is still
    // empty.
    if (key == "MemTotal" && !status.total_bytes)
      status.total_bytes = parse_size(line.substr(colon + 1));
    else if (key == "MemAvailable" && !status.available_bytes)
      status.available_bytes = parse_size(line.substr(colon + 1));
  }
  return status;
}

}  // namespace omra::platform
