/*
 * Evaluates rule lists and turns a version file's libraries into entries with a relative path and,
 * where known, an address, digest and size. library_entries filters each library through
 * rules_allow, then takes the path from its declared artifact or else builds it from the
 * colon-separated name. Both ways pass safe_relative before an entry is made, and addresses go
 * through the mirror's rewrite.
 */
#include "modpack/version_libraries.hpp"

#include <algorithm>

#include "text/path_names.hpp"

namespace omra::modpack {

namespace {

// A relative path from a version file, joined only when no part of it climbs out.
bool safe_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  // A second character ":" marks a drive prefix such as "C:", which would replace the folder it is
  // joined to.
  if (path.size() >= 2 && path[1] == ':') return false;
  return text::check_relative_path(path).has_value();
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::optional<std::uint64_t> declared_size(const json::Value& v) {
  const json::Value* size = v.is_object() ? v.find("size") : nullptr;
  if (!size || !size->is_u64()) return std::nullopt;
  return size->as_u64();
}

// The last rule that applies decides. With "allow" for all followed by "disallow" for "osx",
// "linux" stays allowed and "osx" ends refused. No list allows; an empty list, or one where no
// rule applies, refuses.
bool rules_allow(const json::Value* rules, std::string_view os_name, bool features_never_apply) {
  if (!rules || !rules->is_array()) return true;
  if (rules->as_array().empty()) return false;
  bool allowed = false;
  for (const auto& rule : rules->as_array()) {
    const std::string* action = rule.is_object() ? rule.find_string("action") : nullptr;
    // A rule without an action allows; any action text other than "allow" refuses.
    bool allow = action ? *action == "allow" : true;
    bool applies = true;
    if (rule.is_object()) {
      if (features_never_apply && rule.find("features")) applies = false;
      const json::Value* os = rule.find("os");
      if (os && os->is_object()) {
        const std::string* name = os->find_string("name");
        if (name && *name != os_name) applies = false;
      }
    }
    if (applies) allowed = allow;
  }
  return allowed;
}

std::vector<LibraryEntry> library_entries(const json::Value& version_file, const Mirror& mirror,
                                          std::string_view os_name) {
  std::vector<LibraryEntry> out;
  const json::Value* libraries = version_file.find("libraries");
  if (!libraries || !libraries->is_array()) return out;
  for (const auto& lib : libraries->as_array()) {
    if (!lib.is_object()) continue;
    if (!rules_allow(lib.find("rules"), os_name, false)) continue;
    const std::string* name_text = lib.find_string("name");
    std::string name = name_text ? *name_text : std::string();
    const json::Value* downloads = lib.find("downloads");
    const json::Value* artifact = downloads ? downloads->find("artifact") : nullptr;
    if (artifact) {
      const std::string* path = artifact->is_object() ? artifact->find_string("path") : nullptr;
      // A declared artifact is final: when its path is unusable the library is skipped, with no
      // second try from its name.
      if (!path || path->empty() || !safe_relative(*path)) continue;
      LibraryEntry e{name, *path, std::nullopt, std::nullopt, declared_size(*artifact)};
      if (const std::string* url = artifact->find_string("url")) e.url = mirror.rewrite(*url);
      if (const std::string* sha1 = artifact->find_string("sha1")) e.sha1 = *sha1;
      out.push_back(std::move(e));
      continue;
    }
    if (name.empty()) continue;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "org.example:lib:1.2:extra" gives four parts and the path
    // "org/example/lib/1.2/lib-1.2-extra.jar". Only the group's dots become slashes.
    for (;;) {
      std::size_t colon = name.find(':', start);
      parts.push_back(
          name.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    std::string group = parts[0];
    std::replace(group.begin(), group.end(), '.', '/');
    std::string artifact_id = parts.size() > 1 ? parts[1] : "";
    std::string version = parts.size() > 2 ? parts[2] : "";
    std::string file = artifact_id + "-" + version;
    if (parts.size() > 3) file += "-" + parts[3];
    file += ".jar";
    std::string path = group + "/" + artifact_id + "/" + version + "/" + file;
    if (!safe_relative(path)) continue;
    const std::string* base_text = lib.find_string("url");
    std::string base = base_text ? *base_text : "https://" + mirror.hosts.libraries + "/";
    // The rewrite sees a base with exactly one trailing slash, however the file wrote it; the
    // slash is taken off again afterwards so that the join below adds just one.
    base = strip_trailing_slashes(base) + "/";
    base = strip_trailing_slashes(mirror.rewrite(base));
    out.push_back(LibraryEntry{name, path, base + "/" + path, std::nullopt, std::nullopt});
  }
  return out;
}

}  // namespace omra::modpack
