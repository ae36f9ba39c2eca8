/*
 * Keeps the manifest's files away from the launcher's own by comparing places on disk instead of
 * spellings. Each manifest path is joined to the game folder, resolved, and tested against each
 * own path resolved the same way; the first hit ends the check with an error naming the field.
 */
#include "l2/l2_own_files.hpp"

#include "json/writer.hpp"
#include "l2/l2_paths.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

namespace {

// Resolved as far as the path exists, so "omra//x", "./omra/x" and a link into the data
// folder all meet the folder they name.
fs::path resolved_path(const fs::path& p) {
  std::error_code ec;
  // This form works for files that do not exist yet: the existing front part is resolved through
  // links and the rest is only tidied. On an error the path is tidied as text alone.
  fs::path resolved = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : resolved;
}

std::expected<void, std::string> spare(const fs::path& game_dir, const std::vector<fs::path>& own,
                                       const std::string& field, const std::string& value) {
  const fs::path target = resolved_path(local_path(game_dir, value));
  for (const auto& path : own) {
    // The own path is the outer one, so the data folder itself is refused as well as anything in
    // it. Both sides must be resolved, or a link in just one of them would hide the match.
    if (is_within(target, resolved_path(path))) {
      std::string out = "unsafe path in " + field + ": ";
      json::append_quoted(out, value);
      out += " (the launcher's own file)";
      return std::unexpected(out);
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_manifest_spares(const formats::L2Manifest& manifest,
                                                       const fs::path& game_dir,
                                                       const std::vector<fs::path>& own) {
  if (auto ok = spare(game_dir, own, "exe", manifest.exe); !ok) return ok;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    auto ok = spare(game_dir, own, "files[" + std::to_string(i) + "].path", manifest.files[i].path);
    if (!ok) return ok;
  }
  for (std::size_t i = 0; i < manifest.seed_files.size(); ++i) {
    auto ok = spare(game_dir, own, "seed_files[" + std::to_string(i) + "].path",
                    manifest.seed_files[i].path);
    if (!ok) return ok;
  }
  return {};
}

}  // namespace omra::l2
