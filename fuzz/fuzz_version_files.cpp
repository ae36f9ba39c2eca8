// The readers of the game's version files on any pair of documents, as the launch runs them:
// the arguments of both kinds collected for each system, the loader's merged with the vanilla
// game's, every merged argument filled from a fixed set of values, and the library entries of
// both files for each system.
//
// Input: the loader's version file, a zero byte, the vanilla version file. A zero byte can
// stand in no JSON document, so the cut never splits one that could be read. Without a zero
// byte the one document is both files.
//
// Checks after each run, each a promise of the functions:
// - a kind whose list is an array gives texts of that list only, with every plain text of it
//   in order; a file without one gives the tokens of its "minecraftArguments" text, each a
//   piece of the text without white space; a file with neither gives nothing;
// - the merge is the vanilla list when the loader's is empty, else the loader's list as it
//   stands followed by each vanilla argument not yet in it, once, in vanilla order;
// - no placeholder of the filled set is left in a filled argument, and an argument without
//   one stays as it was;
// - every library path is relative and never climbs out (no leading separator, no drive, no
//   ".." part with either separator), and every address is already a mirror address.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fuzz_check.hpp"
#include "json/value.hpp"
#include "modpack/mirror.hpp"
#include "modpack/version_arguments.hpp"
#include "modpack/version_libraries.hpp"

namespace {

using omra::json::Value;
using omra::modpack::PlaceholderValues;
using List = std::vector<std::string>;

constexpr std::string_view systems[] = {"windows", "linux", "osx"};
constexpr std::string_view kinds[] = {"jvm", "game"};

// Every value holds a character no placeholder name has, so filling one can never make
// another.
const PlaceholderValues values{"Steve",
                               "00000000-0000-3000-8000-000000000000",
                               "neoforge-21.1",
                               "C:/game",
                               "C:/game/assets",
                               "17",
                               "C:/game/natives/1.21.1",
                               "C:/game/libraries/a.jar;C:/game/libraries/b.jar",
                               "C:/game/libraries",
                               ";"};

constexpr std::string_view placeholders[] = {
    "${auth_player_name}",  "${auth_uuid}",           "${auth_access_token}",
    "${auth_xuid}",         "${auth_session}",        "${clientid}",
    "${user_type}",         "${user_properties}",     "${version_name}",
    "${version_type}",      "${game_directory}",      "${assets_root}",
    "${assets_index_name}", "${natives_directory}",   "${classpath}",
    "${library_directory}", "${classpath_separator}", "${launcher_name}",
    "${launcher_version}"};

const omra::modpack::Mirror mirror{"https://launcher.test/mirror",
                                   {"maven.test", "meta.test", "data.test", "libraries.test",
                                    "launchermeta.test", "resources.test"}};

bool has_placeholder(std::string_view text) {
  for (auto p : placeholders)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

void check_tokens(std::string_view text, const List& tokens) {
  std::size_t at = 0;
  for (const auto& t : tokens) {
    FUZZ_CHECK(!t.empty());
    at = text.find(t, at);
    FUZZ_CHECK(at != std::string_view::npos);
    at += t.size();
    FUZZ_CHECK(omra::modpack::split_white_space(t) == List{t});
  }
}

void check_collected(const Value& file, std::string_view kind, const List& got) {
  const Value* arguments = file.find("arguments");
  const Value* list = arguments ? arguments->find(kind) : nullptr;
  if (list && list->is_array()) {
    std::unordered_map<std::string_view, std::size_t> offered;
    List plain;
    for (const auto& element : list->as_array()) {
      if (element.is_string()) {
        ++offered[element.as_string()];
        plain.push_back(element.as_string());
        continue;
      }
      const Value* value = element.is_object() ? element.find("value") : nullptr;
      if (value && value->is_string()) ++offered[value->as_string()];
      if (value && value->is_array())
        for (const auto& v : value->as_array())
          if (v.is_string()) ++offered[v.as_string()];
    }
    std::size_t next_plain = 0;
    for (const auto& a : got) {
      auto it = offered.find(a);
      FUZZ_CHECK(it != offered.end() && it->second > 0);
      --it->second;
      if (next_plain < plain.size() && a == plain[next_plain]) ++next_plain;
    }
    FUZZ_CHECK(next_plain == plain.size());
    return;
  }
  const Value* legacy = file.find("minecraftArguments");
  if (legacy && legacy->is_string()) {
    FUZZ_CHECK(got == omra::modpack::split_white_space(legacy->as_string()));
    check_tokens(legacy->as_string(), got);
    return;
  }
  FUZZ_CHECK(got.empty());
}

void check_merged(const List& loader, const List& vanilla, const List& merged) {
  if (loader.empty()) {
    FUZZ_CHECK(merged == vanilla);
    return;
  }
  FUZZ_CHECK(merged.size() >= loader.size());
  FUZZ_CHECK(std::equal(loader.begin(), loader.end(), merged.begin()));
  std::unordered_set<std::string_view> in_loader(loader.begin(), loader.end());
  std::unordered_map<std::string_view, std::size_t> first_in_vanilla;
  for (std::size_t i = 0; i < vanilla.size(); ++i) first_in_vanilla.emplace(vanilla[i], i);
  std::unordered_set<std::string_view> appended;
  std::size_t last = 0;
  for (std::size_t i = loader.size(); i < merged.size(); ++i) {
    const std::string& a = merged[i];
    FUZZ_CHECK(!in_loader.contains(a));
    FUZZ_CHECK(appended.insert(a).second);
    auto it = first_in_vanilla.find(a);
    FUZZ_CHECK(it != first_in_vanilla.end());
    FUZZ_CHECK(i == loader.size() || it->second > last);
    last = it->second;
  }
  for (const auto& v : vanilla) FUZZ_CHECK(in_loader.contains(v) || appended.contains(v));
}

void check_filled(const List& merged) {
  for (const auto& a : merged) {
    std::string filled = omra::modpack::substitute_placeholders(a, values);
    FUZZ_CHECK(!has_placeholder(filled));
    if (!has_placeholder(a)) FUZZ_CHECK(filled == a);
  }
}

void check_libraries(const Value& file, std::string_view system) {
  auto entries = omra::modpack::library_entries(file, mirror, system);
  const Value* libraries = file.find("libraries");
  std::size_t listed = libraries && libraries->is_array() ? libraries->as_array().size() : 0;
  FUZZ_CHECK(entries.size() <= listed);
  for (const auto& e : entries) {
    const std::string& p = e.path;
    FUZZ_CHECK(!p.empty() && p.front() != '/' && p.front() != '\\');
    FUZZ_CHECK(p.size() < 2 || p[1] != ':');
    std::size_t start = 0;
    for (;;) {
      std::size_t end = p.find_first_of("/\\", start);
      FUZZ_CHECK(p.substr(start, end == std::string::npos ? end : end - start) != "..");
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (e.url) FUZZ_CHECK(mirror.rewrite(*e.url) == *e.url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t cut = input.find('\0');
  std::string_view loader_text = input.substr(0, cut);
  std::string_view vanilla_text = cut == std::string_view::npos ? input : input.substr(cut + 1);
  auto loader = omra::json::parse_value(loader_text);
  auto vanilla = omra::json::parse_value(vanilla_text);
  if (!loader || !vanilla) return 0;
  for (auto system : systems) {
    for (auto kind : kinds) {
      List from_loader = omra::modpack::collect_arguments(*loader, kind, system);
      List from_vanilla = omra::modpack::collect_arguments(*vanilla, kind, system);
      check_collected(*loader, kind, from_loader);
      check_collected(*vanilla, kind, from_vanilla);
      List merged = omra::modpack::merge_arguments(from_loader, from_vanilla);
      check_merged(from_loader, from_vanilla, merged);
      check_filled(merged);
    }
    check_libraries(*loader, system);
    check_libraries(*vanilla, system);
  }
  return 0;
}
