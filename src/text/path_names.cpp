#include "text/path_names.hpp"

#include "text/windows_names.hpp"

namespace omra::text {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::expected<void, std::string> refuse(const char* reason) {
  return std::unexpected(std::string(reason));
}

std::expected<void, std::string> check_characters(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return refuse("control character");
    if (c == ':') return refuse("drive letter or ':'");
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_relative_path(std::string_view value, bool folder) {
  if (value.empty()) {
    if (folder) return {};
    return refuse("empty path");
  }
  if (is_separator(value.front())) return refuse("absolute path");
  if (auto ok = check_characters(value); !ok) return ok;
  if (!folder && is_separator(value.back())) return refuse("trailing separator");
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = start;
    while (end < value.size() && !is_separator(value[end])) ++end;
    std::string_view part = value.substr(start, end - start);
    if (part == "..") return refuse("`..` component");
    if (auto problem = windows_name_problem(part)) return std::unexpected(std::string(*problem));
    start = end + 1;
  }
  return {};
}

std::expected<void, std::string> check_plain_name(std::string_view value) {
  if (value.empty()) return refuse("empty name");
  if (value == "." || value == "..") return refuse("not a name");
  for (char c : value)
    if (is_separator(c)) return refuse("path separator");
  if (auto ok = check_characters(value); !ok) return ok;
  if (auto problem = windows_name_problem(value)) return std::unexpected(std::string(*problem));
  return {};
}

}  // namespace omra::text
