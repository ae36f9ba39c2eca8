/*
 * Splits relative paths into components fit to be joined under a folder, or gives the reason for a
 * refusal. relative_path_parts first checks the text as a whole, by check_edges or, for tar
 * entries, by without_root and check_characters. It then cuts at either separator and checks each
 * component. check_relative_path runs the same walk and keeps only the verdict; check_plain_name
 * tests a single name with the shared character and Windows rules.
 */
#include "text/path_names.hpp"

#include "text/windows_names.hpp"

namespace omra::text {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::expected<void, std::string> refuse(const char* reason) {
  return std::unexpected(std::string(reason));
}

std::expected<void, std::string> check_characters(std::string_view value, PathUse use) {
  for (char c : value) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return refuse("control character");
    // Past a drive letter, a ':' still names an alternate data stream or a drive-relative
    // path on Windows.
    if (c == ':')
      return refuse(use == PathUse::archive_entry || use == PathUse::tar_entry
                        ? "':' in name"
                        : "drive letter or ':'");
  }
  return {};
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The refusals at the edges of the path, which differ by use.
std::expected<void, std::string> check_edges(std::string_view value, PathUse use) {
  const bool entry = use == PathUse::archive_entry;
  if (value.empty()) return refuse(entry ? "empty name" : "empty path");
  if (is_separator(value.front())) return refuse(entry ? "absolute name" : "absolute path");
  // Comes before check_characters so that "C:\a" is refused as "drive letter" and not as "':' in
  // name".
  if (entry && value.size() >= 2 && is_ascii_letter(value[0]) && value[1] == ':')
    return refuse("drive letter");
  if (auto ok = check_characters(value, use); !ok) return ok;
  if (use == PathUse::file && is_separator(value.back())) return refuse("trailing separator");
  return {};
}

// The name without the root a tar reader drops: a drive letter, then the separators.
std::string_view without_root(std::string_view value) {
  // The drive is looked for once, before the separators go: "C:\a" becomes "a", but "/C:a" becomes
  // "C:a", whose ':' is then refused.
  if (value.size() >= 2 && is_ascii_letter(value[0]) && value[1] == ':') value.remove_prefix(2);
  while (!value.empty() && is_separator(value.front())) value.remove_prefix(1);
  return value;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> relative_path_parts(std::string_view value,
                                                                         PathUse use) {
  std::vector<std::string> parts;
  if (value.empty() && use == PathUse::folder) return parts;
  if (use == PathUse::tar_entry) {
    if (value.empty()) return std::unexpected(std::string("empty name"));
    value = without_root(value);
    if (auto ok = check_characters(value, use); !ok) return std::unexpected(ok.error());
  } else if (auto ok = check_edges(value, use); !ok) {
    return std::unexpected(ok.error());
  }
  std::size_t start = 0;
  // `<=` allows one more round after a trailing separator: "a/" gives "a" and then an empty part,
  // which is dropped.
  while (start <= value.size()) {
    std::size_t end = start;
    while (end < value.size() && !is_separator(value[end])) ++end;
    std::string_view part = value.substr(start, end - start);
    // "b/../a" puts in "b", takes it back and ends as "a"; with `parts` empty, ".." falls through
    // to the refusal below.
    if (part == ".." && use == PathUse::tar_entry && !parts.empty()) {
      parts.pop_back();
      start = end + 1;
      continue;
    }
    if (part == "..") return std::unexpected(std::string("`..` component"));
    if (auto problem = windows_name_problem(part)) return std::unexpected(std::string(*problem));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

std::expected<void, std::string> check_relative_path(std::string_view value, bool folder) {
  auto parts = relative_path_parts(value, folder ? PathUse::folder : PathUse::file);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return {};
}

std::expected<void, std::string> check_plain_name(std::string_view value) {
  if (value.empty()) return refuse("empty name");
  if (value == "." || value == "..") return refuse("not a name");
  for (char c : value)
    if (is_separator(c)) return refuse("path separator");
  // The use passed here only picks the wording of the refusal for a ':'.
  if (auto ok = check_characters(value, PathUse::file); !ok) return ok;
  if (auto problem = windows_name_problem(value)) return std::unexpected(std::string(*problem));
  return {};
}

}  // namespace omra::text
