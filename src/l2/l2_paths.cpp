/*
 * Holds the path rules the client's install steps share: checking the manifest's relative paths,
 * turning them into local paths and download addresses, and comparing places. The order matters,
 * since joining drops surplus separators but does not judge the names; a path must pass the check
 * before it is joined to a folder.
 */
#include "l2/l2_paths.hpp"

#include "json/writer.hpp"
#include "net/verified_download.hpp"
#include "text/path_names.hpp"
#include "text/utf8_path.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string refusal(std::string_view field, std::string_view value, std::string_view reason) {
  std::string out = "unsafe path in " + std::string(field) + ": ";
  json::append_quoted(out, value);
  out += " (" + std::string(reason) + ")";
  return out;
}

}  // namespace

std::expected<void, std::string> check_relative_path(std::string_view value, bool folder) {
  return text::check_relative_path(value, folder);
}

std::expected<void, std::string> check_manifest_paths(const formats::L2Manifest& manifest) {
  if (auto ok = check_relative_path(manifest.exe); !ok)
    return std::unexpected(refusal("exe", manifest.exe, ok.error()));
  // The index goes into the field name counted from 0, so the fourth entry is reported as
  // "files[3].path".
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const auto& path = manifest.files[i].path;
    if (auto ok = check_relative_path(path); !ok)
      return std::unexpected(refusal("files[" + std::to_string(i) + "].path", path, ok.error()));
  }
  for (std::size_t i = 0; i < manifest.seed_files.size(); ++i) {
    const auto& path = manifest.seed_files[i].path;
    if (auto ok = check_relative_path(path); !ok)
      return std::unexpected(
          refusal("seed_files[" + std::to_string(i) + "].path", path, ok.error()));
  }
  // This value names a folder, so unlike the paths above it is checked with the folder flag set.
  if (auto ok = check_relative_path(manifest.bundle.root_dir, true); !ok)
    return std::unexpected(refusal("bundle.root_dir", manifest.bundle.root_dir, ok.error()));
  return {};
}

fs::path local_path(const fs::path& folder, std::string_view relative) {
  // One string built in place: the quick check makes thousands of these.
  fs::path::string_type out = folder.native();
  // Enough for the whole result: the separators inside `relative` are already counted, and the
  // extra one joins it to the folder.
  out.reserve(out.size() + relative.size() + 1);
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    // Empty pieces are skipped, so a leading or doubled separator adds nothing:
    // "/system\\\\l2.ini" under "game" gives the pieces game, system and l2.ini.
    if (end > start) {
      // An empty folder gets no separator, which would otherwise turn a relative path into one
      // from the root.
      if (!out.empty() && out.back() != fs::path::preferred_separator)
        out.push_back(fs::path::preferred_separator);
#ifdef _WIN32
      // Native paths are wide strings here, so each UTF-8 piece is converted before it is added.
      out.append(text::path_from_utf8(relative.substr(start, end - start)).native());
#else
      out.append(relative.substr(start, end - start));
#endif
    }
    start = end + 1;
  }
  return fs::path(std::move(out));
}

fs::path partial_path(const fs::path& target) { return net::partial_path(target); }

std::string file_download_url(std::string_view files_base_url, std::string_view path) {
  while (!files_base_url.empty() && files_base_url.back() == '/') files_base_url.remove_suffix(1);
  // The base has lost its trailing slashes by now, so exactly one is put in; the path is added as
  // it is, without any escaping.
  return std::string(files_base_url) + "/" + std::string(path);
}

bool digests_equal(std::string_view a, std::string_view b) { return net::digests_equal(a, b); }

// Compares whole components, so "omra2/x" is not within "omra", while a path is within itself.
// Nothing is resolved and letter case counts, so callers should pass both paths in the same
// resolved form.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace omra::l2
