/*
 * Installs the game client from one 7z archive. The archive in the cache is used if its hash
 * matches and is downloaded otherwise; it is then unpacked into a scratch folder, and the
 * top-level entries of the bundle's root are moved into the game folder one by one, leaving out
 * those that would replace paths to be kept. Progress goes to the event sink along the way, and
 * the first failing step ends the installation with its error. The archive stays in the cache,
 * where a later run can find it.
 */
#include "l2/l2_bundle.hpp"

#include <cstdio>
#include <exception>
#include <system_error>

#include "archive/safe_extract.hpp"
#include "l2/l2_file_check.hpp"
#include "l2/l2_log.hpp"
#include "l2/l2_paths.hpp"
#include "net/verified_download.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"
#include "shell/events.hpp"
#include "shell/folders.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t bar_step = 4u * 1024 * 1024;

std::string whole_megabytes(float value) {
  char buf[64];
  // `%.0f` rounds to a whole number, so 12.6 is shown as 13.
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(value));
  return buf;
}

// The absolute, link-free form of a path, as far as it exists.
fs::path settled(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  // If links cannot be resolved, the path is only made absolute and cleaned of `.` and `..` as
  // text, so comparisons still have something to work with.
  return ec ? fs::absolute(p, ec).lexically_normal() : out;
}

bool guards(const fs::path& target, const std::vector<fs::path>& keep) {
  fs::path t = settled(target);
  for (const auto& k : keep) {
    std::error_code ec;
    // Catches a target that is the same file as a kept one under another name; errors, such as a
    // target that does not exist, count as no match.
    if (fs::equivalent(target, k, ec)) return true;
    // A folder is guarded by what lies in it as well: keeping `tools/a.exe` blocks an entry
    // `tools`, because replacing that folder would delete the file.
    if (is_within(settled(k), t)) return true;
  }
  return false;
}

}  // namespace

// Strictly more than one step: with `last` at 0, 4194304 bytes are not yet due and 4194305 are.
bool BundleBar::due(std::uint64_t downloaded) const { return downloaded - last > bar_step; }

float BundleBar::percent(std::uint64_t downloaded, std::uint64_t total) {
  // `total` must not be zero; install_client_bundle puts 1 in its place. For example, 50 of 200
  // gives 25.
  return static_cast<float>(downloaded) / static_cast<float>(total) * 100.0f;
}

std::string BundleBar::message(std::uint64_t downloaded, std::uint64_t total) {
  float d = static_cast<float>(downloaded) / 1000000.0f;
  float t = static_cast<float>(total) / 1000000.0f;
  return whole_megabytes(d) + " / " + whole_megabytes(t) + " МБ";
}

std::string bundle_start_message(std::uint64_t size) {
  // Integer division cuts off the fraction, so 1999999 bytes read as 1 here, while the running
  // message would round them to 2.
  return "Полная установка: " + std::to_string(size / 1000000) + " МБ";
}

archive::ExtractOptions bundle_unpack_options(const formats::L2Bundle& bundle) {
  return archive::bounded_options(bundle.uncompressed_size, client_bundle_unpack);
}

std::expected<void, L2Error> extract_bundle(const fs::path& archive, const fs::path& scratch,
                                            const archive::ExtractOptions& options) {
  std::error_code ec;
  // A folder that already exists is no error, and its contents stay; the caller empties it
  // beforehand.
  fs::create_directories(scratch, ec);
  if (ec) return std::unexpected(L2Error(platform::system_error_text(ec)));
  auto r = archive::extract_archive(archive, scratch, archive::Format::seven_zip, options);
  if (!r) {
    // A limit failure has taken back what it unpacked; the empty folder goes too. After
    // other failures the folder keeps what was unpacked and this removal does nothing.
    std::error_code ignored;
    fs::remove(scratch, ignored);
    return std::unexpected(L2Error::from_archive(std::move(r.error())));
  }
  return {};
}

std::expected<void, std::string> move_bundle_root(const fs::path& source,
                                                  const fs::path& destination,
                                                  const std::vector<fs::path>& keep) {
  std::error_code ec;
  // Checked before the destination is created, so a wrong root leaves the game folder untouched.
  if (!fs::is_directory(source, ec))
    return std::unexpected("bundle root not found after extract: " + shell::path_text(source));
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));

  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(platform::system_error_text(ec));
    const fs::path& entry = it->path();
    fs::path target = destination / entry.filename();
    // Tested before anything at the target is removed. An entry left out stays in the source
    // folder.
    if (guards(target, keep)) {
      sync_log()->warn("bundle entry left out: it would replace the launcher's own files path={}",
                       shell::path_text(target));
      continue;
    }
    std::error_code exists_ec;
    if (fs::exists(target, exists_ec)) {
      std::error_code ignored;
      // symlink_status looks at the link itself, so a link to a folder is removed as a link and
      // the folder behind it keeps its contents. Removal errors are ignored; the move below
      // decides whether the entry succeeds.
      if (fs::is_directory(fs::symlink_status(target, ignored)))
        fs::remove_all(target, ignored);
      else
        fs::remove(target, ignored);
    }
    if (auto moved = platform::replace_file(entry, target); !moved)
      return std::unexpected(platform::system_error_text(moved.error()));
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop just as a
  // finished listing does. This check tells the two apart.
  if (ec) return std::unexpected(platform::system_error_text(ec));
  return {};
}

std::expected<void, L2Error> install_client_bundle(const BundleInstall& install,
                                                   const formats::L2Bundle& bundle) {
  shell::EventSink& app = install.app;
  shell::report_progress(app, "bundle", 0.0f, bundle_start_message(bundle.size));

  fs::path archive_path = install.cache_dir / bundle_archive_name;
  const runtime::AbortFlag* cancel = install.abort ? &install.abort->flag() : nullptr;
  auto reusable = l2_file_matches(install.blocking, archive_path, bundle.hash, cancel);
  // A check that failed counts like a hash that differs: both lead to a download.
  if (!reusable || !*reusable) {
    shell::report_progress(app, "bundle", 5.0f, "Качаю клиент (bundle)…");
    BundleBar bar;
    // Keeps the percentage from dividing by zero when the bundle states no size.
    bar.total = bundle.size == 0 ? 1 : bundle.size;
    net::VerifiedDownload request;
    request.url = bundle.url;
    request.target = archive_path;
    request.expected_hex = bundle.hash;
    request.abort = install.abort;
    // The callback holds references to `bar` and `app`, so it must not be called after this block
    // ends.
    request.on_bytes = [&](std::uint64_t downloaded) {
      if (!bar.due(downloaded)) return;
      shell::report_task_progress(app, BundleBar::percent(downloaded, bar.total),
                                  BundleBar::message(downloaded, bar.total));
      bar.last = downloaded;
    };
    auto got = net::download_verified(install.client, request);
    // The task bar is cleared once the whole body has arrived, even if the download then fails,
    // for instance on its hash. After an earlier failure it stays as it was.
    if (got || got.error().body_complete()) shell::clear_task_progress(app);
    if (!got) {
      if (got.error().kind == net::DownloadFailure::Kind::mismatch)
        return std::unexpected(L2Error::from_download(
            got.error(),
            "bundle hash mismatch: expected " + bundle.hash + ", got " + got.error().actual_hex));
      return std::unexpected(download_failure_error(std::move(got.error()), archive_path));
    }
  }

  shell::report_progress(app, "bundle", 60.0f, "Распаковываю клиент…");
  shell::report_task_progress(app, 0.0f, "Распаковка .7z…");
  fs::path scratch = install.cache_dir / bundle_scratch_name;
  std::error_code ignored;
  // Leftovers of an interrupted run must go first, or they would be moved into the game folder
  // together with the new files.
  fs::remove_all(scratch, ignored);
  archive::ExtractOptions options = bundle_unpack_options(bundle);
  if (cancel) options.abort = *cancel;
  // The job works on its own copies of the paths and options and runs through the blocking pool;
  // its result is needed before the move can start.
  auto unpacked = install.blocking.try_run(
      [archive_path, scratch, options] { return extract_bundle(archive_path, scratch, options); });
  if (!unpacked) return std::unexpected(std::move(unpacked.error()));

  // Without a root folder in the bundle, the entries lie directly in the scratch folder.
  fs::path root = bundle.root_dir.empty() ? scratch : local_path(scratch, bundle.root_dir);
  if (auto moved = move_bundle_root(root, install.game_dir, install.keep); !moved)
    return std::unexpected(L2Error(moved.error()));
  // Also deletes the entries that the move left out. When the move fails, the scratch folder
  // remains until the next run clears it.
  fs::remove_all(scratch, ignored);

  shell::clear_task_progress(app);
  shell::report_progress(app, "bundle", 90.0f, "Клиент распакован");
  return {};
}

}  // namespace omra::l2
