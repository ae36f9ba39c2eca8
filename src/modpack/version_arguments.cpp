/*
 * Turns the argument lists of parsed version files into plain strings for a command line.
 * collect_arguments reads one file's list, asks rules_allow about each conditional element and
 * falls back to splitting the older single-string form. merge_arguments joins two such lists, and
 * substitute_placeholders fills in one string at a time. They share no state, so the order of the
 * steps is the caller's; collecting and merging leave placeholders as written.
 */
#include "modpack/version_arguments.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "modpack/version_libraries.hpp"
#include "text/unicode_text.hpp"

namespace omra::modpack {

namespace {

// One pass that builds the new text, so that an argument holding a placeholder many times
// costs its length rather than its length for each occurrence. What a pass puts in is not
// looked at again by the same pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (; at != std::string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out.append(to);
    // Moves past the match in the old text, so `from` must not be empty: `done` would then stay
    // where it is and the loop would not end.
    done = at + from.size();
  }
  out.append(text, done);
  text = std::move(out);
}

// An array gives one argument for each string in it, in order; other elements and other kinds of
// value add nothing.
void push_argument_value(const json::Value& value, std::vector<std::string>& out) {
  if (value.is_string()) {
    out.push_back(value.as_string());
  } else if (value.is_array()) {
    for (const auto& v : value.as_array())
      if (v.is_string()) out.push_back(v.as_string());
  }
}

// Length of the Unicode white-space character at `i`, 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // The lead byte tells the length, such as 3 for U+3000 (0xE3 first); a character cut off by the
  // end of the text is clamped to the bytes left.
  len = std::min(len, s.size() - i);
  return text::trim_white_space(s.substr(i, len)).empty() ? len : 0;
}

}  // namespace

std::string substitute_placeholders(std::string text, const PlaceholderValues& v) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {"${auth_player_name}", v.nickname},
      {"${auth_uuid}", v.uuid},
      {"${auth_access_token}", "0"},
      {"${auth_xuid}", "0"},
      {"${auth_session}", "0"},
      {"${clientid}", "quillmoor-launcher"},
      {"${user_type}", "legacy"},
      {"${user_properties}", "{}"},
      {"${version_name}", v.version_name},
      {"${version_type}", "release"},
      {"${game_directory}", v.game_directory},
      {"${assets_root}", v.assets_root},
      {"${assets_index_name}", v.assets_index_name},
      {"${natives_directory}", v.natives_directory},
      {"${classpath}", v.classpath},
      {"${library_directory}", v.library_directory},
      {"${classpath_separator}", v.classpath_separator},
      {"${launcher_name}", "Quillmoor"},
      {"${launcher_version}", "0.1.24"},
  };
  // One pass for each row, in table order. A placeholder without a row stays in the text as it is.
  for (const auto& [from, to] : table) replace_all(text, from, to);
  return text;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t ws = white_space_at(text, i);
    if (ws) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value; clearing it makes the next token start
      // empty.
      current.clear();
      i += ws;
      continue;
    }
    current.push_back(text[i]);
    ++i;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::vector<std::string> collect_arguments(const json::Value& version_file, std::string_view kind,
                                           std::string_view os_name) {
  std::vector<std::string> out;
  const json::Value* arguments = version_file.find("arguments");
  const json::Value* list = arguments ? arguments->find(kind) : nullptr;
  // An array ends the search even when it is empty; the legacy string is read only when there is
  // no array for this kind.
  if (list && list->is_array()) {
    for (const auto& element : list->as_array()) {
      if (element.is_string()) {
        out.push_back(element.as_string());
      } else if (element.is_object()) {
        // An element without rules is let in. One whose only rule names features is left out,
        // because that rule never applies here.
        if (!rules_allow(element.find("rules"), os_name, true)) continue;
        if (const json::Value* value = element.find("value")) push_argument_value(*value, out);
      }
    }
    return out;
  }
  const json::Value* legacy = version_file.find("minecraftArguments");
  if (legacy && legacy->is_string()) return split_white_space(legacy->as_string());
  return out;
}

// Keeps the loader's order and its own repeats. With loader [a, a, x] and vanilla [x, b, b] the
// result is [a, a, x, b]: x is already present, and the second b is found in the set after the
// first.
std::vector<std::string> merge_arguments(std::vector<std::string> loader,
                                         const std::vector<std::string>& vanilla) {
  if (loader.empty()) return vanilla;
  std::vector<std::string> merged = std::move(loader);
  merged.reserve(merged.size() + vanilla.size());
  // The set holds views of `merged`, which is not reallocated any more, and of `vanilla`.
  std::unordered_set<std::string_view> present;
  present.reserve(merged.size() + vanilla.size());
  for (const auto& a : merged) present.insert(a);
  for (const auto& v : vanilla)
    if (present.insert(v).second) merged.push_back(v);
  return merged;
}

}  // namespace omra::modpack
