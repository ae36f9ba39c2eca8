#include "l2/l2_sync.hpp"

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include "json/utf8.hpp"
#include "l2/hash_ahead.hpp"
#include "l2/l2_bundle.hpp"
#include "l2/l2_file_check.hpp"
#include "l2/l2_log.hpp"
#include "l2/l2_paths.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"
#include "shell/events.hpp"
#include "text/unicode_text.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

namespace {

bool has_size(const fs::path& path, std::uint64_t size) {
  std::error_code ec;
  const std::uintmax_t found = fs::file_size(path, ec);
  return !ec && found == size;
}

bool exists_following_links(const fs::path& path) { return platform::file_exists(path); }

std::expected<void, std::string> make_parent(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));
  return {};
}

void write_version_marker(const fs::path& game_dir, const std::string& version) {
  // Without the marker the next Play checks every file again; nothing else is lost.
  if (auto written = platform::write_file_atomically(game_dir / version_marker_name, version);
      !written)
    sync_log()->warn("could not write the version marker: {}",
                     platform::system_error_text(written.error()));
}

// The file check in list order. In a full check the digests come from `ahead`, except for
// files this walk has itself written or replaced since the helpers read them.
class FileCheck {
 public:
  FileCheck(const SyncContext& context, const fs::path& game_dir,
            const formats::L2Manifest& manifest, bool full)
      : context_(context),
        manifest_(manifest),
        full_(full),
        client_exe_(local_path(game_dir, manifest.exe)) {
    for (const auto& f : manifest.files) locals_.push_back(local_path(game_dir, f.path));
    if (full_ && !locals_.empty())
      ahead_ =
          std::make_unique<HashAhead>(context.blocking, locals_, context.hash_helpers, cancel());
  }

  std::expected<std::uint64_t, L2Error> run() {
    const std::size_t n = std::max<std::size_t>(manifest_.files.size(), 1);
    std::uint64_t fetched = 0;
    for (std::size_t i = 0; i < manifest_.files.size(); ++i) {
      const auto& entry = manifest_.files[i];
      if (good(i)) continue;
      if (full_ && i % 200 == 0)
        shell::report_progress(context_.app, "client", check_percent(i, n),
                               "Проверка " + std::to_string(i) + "/" + std::to_string(n));
      if (manifest_.files_base_url.empty())
        return std::unexpected(L2Error(std::string(empty_files_base_url_text)));
      if (auto ok = make_parent(locals_[i]); !ok) return std::unexpected(L2Error(ok.error()));
      shell::report_progress(context_.app, "client", download_percent(i, n),
                             "Докачиваю " + entry.path);
      touched_.insert(locals_[i]);
      touched_.insert(partial_path(locals_[i]));
      auto got =
          download_l2_file(context_.client, file_download_url(manifest_.files_base_url, entry.path),
                           locals_[i], entry.hash, context_.abort);
      if (!got) return std::unexpected(std::move(got.error()));
      if (locals_[i] == client_exe_) {
        if (auto runnable = mark_runnable(locals_[i]); !runnable)
          return std::unexpected(L2Error(std::move(runnable.error())));
      }
      ++fetched;
    }
    return fetched;
  }

 private:
  bool good(std::size_t i) {
    const auto& entry = manifest_.files[i];
    if (!full_) return has_size(locals_[i], entry.size);
    if (touched_.count(locals_[i])) {
      auto matches = l2_file_matches(context_.blocking, locals_[i], entry.hash, cancel());
      return matches && *matches;
    }
    HashOutcome outcome = ahead_->get(i);
    return outcome.kind == HashOutcome::Kind::digest && digests_equal(outcome.text, entry.hash);
  }

  const runtime::AbortFlag* cancel() const {
    return context_.abort ? &context_.abort->flag() : nullptr;
  }

  const SyncContext& context_;
  const formats::L2Manifest& manifest_;
  bool full_;
  fs::path client_exe_;
  std::vector<fs::path> locals_;
  std::unique_ptr<HashAhead> ahead_;
  std::set<fs::path> touched_;
};

}  // namespace

float check_percent(std::size_t index, std::size_t count) {
  return static_cast<float>(index) / static_cast<float>(count) * 3.0f + 2.0f;
}

float download_percent(std::size_t index, std::size_t count) {
  return static_cast<float>(index) / static_cast<float>(count) * 85.0f + 5.0f;
}

std::size_t count_present_files(const fs::path& game_dir,
                                const std::vector<formats::L2File>& files) {
  std::size_t present = 0;
  for (const auto& f : files)
    if (has_size(local_path(game_dir, f.path), f.size)) ++present;
  return present;
}

std::optional<std::string> read_version_marker(const fs::path& game_dir) {
  // Only a file can hold the marker: a folder of that name opens, reads as nothing and would
  // pass for an empty marker, and a pipe would block the read.
  std::error_code ec;
  if (!fs::is_regular_file(game_dir / version_marker_name, ec)) return std::nullopt;
  std::ifstream in(game_dir / version_marker_name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = s.str();
  if (!json::is_valid_utf8(text)) return std::nullopt;
  return std::string(text::trim_white_space(text));
}

std::expected<void, L2Error> sync_l2_client(const SyncContext& context, const fs::path& game_dir,
                                            const fs::path& cache_dir,
                                            const formats::L2Manifest& manifest) {
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec) return std::unexpected(L2Error(platform::system_error_text(ec)));
  fs::create_directories(cache_dir, ec);
  if (ec) return std::unexpected(L2Error(platform::system_error_text(ec)));

  auto marker = read_version_marker(game_dir);
  if (!marker) {
    std::size_t fresh = count_present_files(game_dir, manifest.files);
    std::size_t total = manifest.files.size();
    float ratio = static_cast<float>(fresh) / static_cast<float>(std::max<std::size_t>(total, 1));
    sync_log()->info("L2 fresh-install check fresh={} total={} ratio={}", fresh, total, ratio);
    if (ratio < 0.5f) {
      BundleInstall install{context.app, context.client, context.blocking, game_dir,
                            cache_dir,   context.keep,   context.abort};
      if (auto ok = install_client_bundle(install, manifest.bundle); !ok)
        return std::unexpected(std::move(ok.error()));
      for (const auto& seed : manifest.seed_files) {
        std::error_code ignored;
        fs::remove(local_path(game_dir, seed.path), ignored);
      }
    }
  } else if (*marker != manifest.version) {
    shell::report_progress(context.app, "client", 2.0f,
                           "Обновление до " + manifest.version + " — проверяю файлы…");
  }

  bool full = !marker || *marker != manifest.version;
  std::uint64_t fetched = 0;
  {
    FileCheck check(context, game_dir, manifest, full);
    auto done = check.run();
    if (!done) return std::unexpected(std::move(done.error()));
    fetched = *done;
  }
  sync_log()->info("L2 per-file sync done fetched={}", fetched);

  for (const auto& seed : manifest.seed_files) {
    fs::path local = local_path(game_dir, seed.path);
    if (exists_following_links(local)) continue;
    if (manifest.files_base_url.empty()) {
      sync_log()->warn("seed skipped: files_base_url empty path={}", seed.path);
      continue;
    }
    if (auto ok = make_parent(local); !ok) return std::unexpected(L2Error(ok.error()));
    shell::report_progress(context.app, "client", 93.0f, "Дефолт " + seed.path);
    auto got =
        download_l2_file(context.client, file_download_url(manifest.files_base_url, seed.path),
                         local, seed.hash, context.abort);
    if (!got) return std::unexpected(std::move(got.error()));
    sync_log()->info("seed default placed path={}", seed.path);
  }

  write_version_marker(game_dir, manifest.version);
  shell::report_progress(context.app, "client", 95.0f, "Клиент готов");
  return {};
}

}  // namespace omra::l2
