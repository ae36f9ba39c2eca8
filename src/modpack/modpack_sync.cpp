/*
 * Brings a game folder in line with a manifest: its client-side mods, then its extra files.
 * sync_modpack first counts how many mods already match and, when fewer than half do, unpacks one
 * bundle over the folder if the manifest offers it. A second pass checks each mod again and
 * downloads those that still differ, so the bundle is a shortcut and the digests decide. Jars that
 * no client-side mod names are then removed, and the extras follow by the same check-then-download
 * rule. Digest checks and unpacking run on the blocking pool, and the first error ends the sync.
 */
#include "modpack/modpack_sync.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>
#include <system_error>

#include "archive/safe_extract.hpp"
#include "crypto/digest.hpp"
#include "log/logging.hpp"
#include "modpack/modpack_files.hpp"
#include "net/verified_download.hpp"
#include "platform/system_error_text.hpp"
#include "shell/events.hpp"
#include "shell/folders.hpp"
#include "text/path_names.hpp"

namespace omra::modpack {

namespace fs = std::filesystem;

namespace {

// Rounds to one decimal, so 12.34 gives "12.3". The buffer has room for the largest float, whose
// whole part is 39 digits long.
std::string one_decimal(float value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(value));
  return buf;
}

// Downloads the archive into the cache file, reports the bytes as they arrive and words the
// failures. Unpacking is left to install_bundle.
std::expected<void, ModpackError> download_bundle(const SyncContext& context,
                                                  const formats::Bundle& bundle,
                                                  const fs::path& bundle_file) {
  // Refused before any request is made, as the declared size alone rules the bundle out. A size
  // equal to the cap is still accepted.
  if (bundle.size > context.bundle_cap)
    return std::unexpected(ModpackError("bundle too large: " + std::to_string(bundle.size) +
                                        " bytes (cap " + std::to_string(context.bundle_cap) +
                                        " bytes)"));
  BundleBar bar;
  // An undeclared size counts as 1 here, because percent() divides by the total.
  bar.total = bundle.size == 0 ? 1 : bundle.size;
  net::VerifiedDownload request;
  request.url = bundle.url;
  request.target = bundle_file;
  request.algorithm = formats::algorithm_of(bundle.hash_format);
  request.expected_hex = bundle.hash;
  // Past the declared size the digest can no longer match: the download ends there. A
  // manifest that declares none gets the cap, so an endless body cannot fill the disk.
  request.max_bytes = bundle.size != 0 ? bundle.size : context.bundle_cap;
  request.abort = context.abort;
  // `last` moves only when a report goes out, so due() measures from the last reported position
  // and not from the previous chunk. The lambda refers to the local `bar`, which lives until the
  // download has returned.
  request.on_bytes = [&](std::uint64_t downloaded) {
    if (!bar.due(downloaded)) return;
    shell::report_task_progress(context.app, BundleBar::percent(downloaded, bar.total),
                                BundleBar::message(downloaded, bar.total));
    bar.last = downloaded;
  };
  auto got = net::download_verified(context.client, request);
  // The bar is cleared on success and also when the failure came after the whole body had arrived.
  // Other failures leave it as it was.
  if (got || got.error().body_complete()) shell::clear_task_progress(context.app);
  if (got) return {};
  const net::DownloadFailure& failure = got.error();
  drop_partial_after_abort(failure, bundle_file);
  if (failure.kind == net::DownloadFailure::Kind::mismatch)
    return std::unexpected(ModpackError::from_download(
        failure, "hash mismatch for " + shell::path_text(bundle_file) + ": expected " +
                     bundle.hash + " (" + std::string(formats::display_name(bundle.hash_format)) +
                     "), got " + failure.actual_hex));
  if (failure.kind == net::DownloadFailure::Kind::too_large)
    return std::unexpected(
        ModpackError::from_download(failure, too_large_text(bundle.url, *request.max_bytes)));
  return std::unexpected(ModpackError::from_download(failure, failure.text));
}

// Obtains the archive, from the cache or by download, and unpacks it over the game folder. The
// archive stays in the cache afterwards, so a later run that needs the same bundle can skip the
// download.
std::expected<void, ModpackError> install_bundle(const SyncContext& context,
                                                 const formats::Bundle& bundle,
                                                 const fs::path& cache_dir,
                                                 const fs::path& mods_dir) {
  const fs::path bundle_file = cache_dir / "bundle.tar.xz";
  // A missing archive and one from an older manifest both come back as false and lead to a fresh
  // download. Only a file that exists but cannot be read, or an abort, ends the step here.
  auto cached = file_matches_hash(context.blocking, bundle_file, bundle.hash, bundle.hash_format,
                                  context.abort);
  if (!cached) return std::unexpected(ModpackError(cached.error()));
  if (*cached) {
    shell::report_progress(context.app, "bundle", 30.0f, "Bundle уже в кеше");
  } else {
    shell::report_progress(context.app, "bundle", 5.0f, "Качаю bundle…");
    if (auto ok = download_bundle(context, bundle, bundle_file); !ok) return ok;
  }

  shell::report_progress(context.app, "bundle", 60.0f, "Распаковываю bundle…");
  shell::report_task_progress(context.app, 0.0f, "Распаковка bundle…");
  if (!mods_dir.has_parent_path())
    return std::unexpected(ModpackError(std::string("mods_dir has no parent")));
  // The archive is unpacked beside the mods folder's own level, not inside it: with mods at
  // game/mods the entries land under game/, so the bundle can carry settings as well as mods.
  fs::path destination = mods_dir.parent_path();
  // The declared unpacked size bounds what a small archive may write (0 declares none), and
  // the bundle's own bounds bound both that and the entries.
  archive::ExtractOptions limits =
      archive::bounded_options(bundle.uncompressed_size, context.bundle_unpack);
  // An entry that would climb out of the game folder is passed over, not an error.
  limits.skip_parent_entries = true;
  // The extraction options take the underlying flag and not the token, and without a token they
  // keep their default.
  if (const net::AbortToken* abort = context.abort) limits.abort = abort->flag();
  // Path, destination and limits are captured by value, so the task on the pool does not refer to
  // locals of this function.
  auto unpacked = context.blocking.try_run([bundle_file, destination, limits] {
    return archive::extract_archive(bundle_file, destination, archive::Format::tar_xz, limits);
  });
  if (!unpacked) return std::unexpected(ModpackError::from_archive(std::move(unpacked.error())));
  shell::clear_task_progress(context.app);
  shell::report_progress(context.app, "bundle", 90.0f, "Bundle распакован");
  return {};
}

// Looks only at the top level of the mods folder and only at names ending in ".jar", compared with
// exact letter case. `result` is written on a listing error alone, so the caller must pass it in
// holding success.
void remove_stale_mods(const fs::path& mods_dir, const std::set<std::string>& names,
                       std::expected<void, std::string>& result) {
  std::error_code ec;
  fs::directory_iterator it(mods_dir, ec);
  if (ec) {
    result = std::unexpected(platform::system_error_text(ec));
    return;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = shell::path_text(it->path().filename());
    if (name.size() <= 3 || !name.ends_with(".jar")) continue;
    if (!names.empty() && names.count(name)) continue;
    std::error_code type_ec;
    // A folder whose name ends in ".jar" is kept.
    if (it->is_directory(type_ec)) continue;
    sync_log()->info("removing stale mod p={}", shell::path_text(it->path()));
    // A jar that cannot be deleted does not fail the sync; the loop carries on with the next
    // entry.
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish without
  // reaching its own check. This test is what reports a listing that broke off.
  if (ec) result = std::unexpected(platform::system_error_text(ec));
}

}  // namespace

// Returns pointers into `mods`, so that vector must outlive the result and must not be resized
// meanwhile. Entries for both sides stay in; only server-only ones are left out.
std::vector<const formats::ModEntry*> client_side_mods(const std::vector<formats::ModEntry>& mods) {
  std::vector<const formats::ModEntry*> out;
  for (const auto& m : mods)
    if (m.side != formats::ModSide::server) out.push_back(&m);
  return out;
}

// Spreads the downloads over the range from 5 up to, but not including, 90. Of 10 mods, index 0
// gives 5, index 5 gives 47.5 and index 9 gives 81.5. The count is raised to at least 1 to avoid
// dividing by zero.
float mod_download_percent(std::size_t index, std::size_t count) {
  return static_cast<float>(index) / static_cast<float>(std::max<std::size_t>(count, 1)) * 85.0f +
         5.0f;
}

// Works on the path as the manifest spells it, before backslashes are replaced, which is why both
// kinds of slash are tested at the front.
std::expected<void, std::string> check_extra_path(std::string_view path) {
  auto refused = [&] {
    return std::unexpected("extras: refusing unsafe path '" + std::string(path) + "'");
  };
  // Two dots are refused wherever they stand, so a harmless name such as "a..b.txt" is rejected
  // too.
  if (path.empty() || path.find("..") != std::string_view::npos) return refused();
  if (path.front() == '/' || path.front() == '\\') return refused();
  // Catches a drive prefix such as "C:", which would make the path ignore the game folder it is
  // joined to on Windows.
  if (path.size() >= 2 && path[1] == ':') return refused();
  if (!text::check_relative_path(path)) return refused();
  return {};
}

float BundleBar::percent(std::uint64_t downloaded, std::uint64_t total) {
  return static_cast<float>(downloaded) / static_cast<float>(total) * 100.0f;
}

// Counts a megabyte as 1,000,000 bytes: 1,500,000 of 250,000,000 gives "1.5 / 250.0 MB".
std::string BundleBar::message(std::uint64_t downloaded, std::uint64_t total) {
  return one_decimal(static_cast<float>(downloaded) / 1000000.0f) + " / " +
         one_decimal(static_cast<float>(total) / 1000000.0f) + " MB";
}

// Can be run again after a failure: files that already match are recognised by digest and not
// downloaded a second time.
std::expected<void, ModpackError> sync_modpack(const SyncContext& context, const fs::path& game_dir,
                                               const fs::path& cache_dir,
                                               const formats::Manifest& manifest) {
  const fs::path mods_dir = game_dir / "mods";
  std::error_code ec;
  fs::create_directories(mods_dir, ec);
  if (ec) return std::unexpected(ModpackError(platform::system_error_text(ec)));
  fs::create_directories(cache_dir, ec);
  if (ec) return std::unexpected(ModpackError(platform::system_error_text(ec)));

  const auto mods = client_side_mods(manifest.mods);
  // All names are checked before the first file is hashed or downloaded, because each is joined to
  // the mods folder below. One bad name stops the sync with no mod changed.
  for (const auto* mod : mods) {
    if (auto ok = text::check_plain_name(mod->filename); !ok)
      return std::unexpected(
          ModpackError("unsafe mod filename '" + mod->filename + "': " + ok.error()));
  }

  std::uint64_t fresh = 0;
  for (const auto* mod : mods) {
    auto match = file_matches_hash(context.blocking, mods_dir / mod->filename, mod->hash,
                                   mod->hash_format, context.abort);
    if (!match) return std::unexpected(ModpackError(match.error()));
    if (*match) ++fresh;
  }
  // With 3 of 10 mods matching the ratio is 0.3 and the bundle is used; with 5 of 10 it is 0.5 and
  // single downloads follow. A manifest without client-side mods gives 0 / 1 = 0, so its bundle,
  // if there is one, is installed as well.
  const float ratio =
      static_cast<float>(fresh) / static_cast<float>(std::max<std::size_t>(mods.size(), 1));
  sync_log()->info("pre-sync state fresh={} total={} ratio={}", fresh, mods.size(), ratio);

  if (ratio < 0.5f) {
    if (manifest.bundle) {
      const auto& bundle = *manifest.bundle;
      shell::report_progress_owned(context.app, "bundle", 0.0f,
                                   "Bulk download " + std::to_string(bundle.size / 1000000) +
                                       " MB (" + bundle.compression + ")");
      if (auto ok = install_bundle(context, bundle, cache_dir, mods_dir); !ok) return ok;
    } else {
      sync_log()->warn("no bundle in manifest; falling back to per-file");
    }
  }

  for (std::size_t i = 0; i < mods.size(); ++i) {
    const auto& mod = *mods[i];
    const fs::path destination = mods_dir / mod.filename;
    // Hashed again because the bundle may have replaced files since the first count. Whatever it
    // lacked or brought in another version is downloaded singly.
    auto match =
        file_matches_hash(context.blocking, destination, mod.hash, mod.hash_format, context.abort);
    if (!match) return std::unexpected(ModpackError(match.error()));
    if (*match) continue;
    // An empty URL matters only for a mod that has to be downloaded; one already present with the
    // right digest, perhaps from the bundle, has passed by now.
    if (mod.url.empty())
      return std::unexpected(ModpackError("empty url for " + mod.filename + " — manifest broken"));
    shell::report_progress_owned(context.app, "mods", mod_download_percent(i, mods.size()),
                                 "Качаю " + mod.filename);
    if (auto ok = download_mod_file(context.client, mod.url, destination, mod.hash, mod.hash_format,
                                    context.abort);
        !ok)
      return ok;
  }

  // Holds the client-side names only, so a server-only jar that the bundle unpacked is removed
  // too. The clean-up comes after the downloads, so a failed download leaves the old jars in
  // place.
  std::set<std::string> names;
  for (const auto* mod : mods) names.insert(mod->filename);
  std::expected<void, std::string> listed;
  remove_stale_mods(mods_dir, names, listed);
  if (!listed) return std::unexpected(ModpackError(listed.error()));

  if (!manifest.extras.empty()) {
    shell::report_progress_owned(context.app, "extras", 89.0f,
                                 "Доп. файлы (" + std::to_string(manifest.extras.size()) + " шт.)");
  }
  // Runs after the removal of stale jars, which knows only mod names and would delete an extra
  // placed as a jar directly in the mods folder.
  for (const auto& extra : manifest.extras) {
    if (auto ok = check_extra_path(extra.path); !ok)
      return std::unexpected(ModpackError(ok.error()));
    // Turns "config\\a.toml" style separators into forward slashes, so the path splits into
    // folders on systems where a backslash is an ordinary character in a name.
    std::string relative = extra.path;
    for (char& c : relative)
      if (c == '\\') c = '/';
    const fs::path destination = game_dir / relative;
    // An extra is compared by digest on every sync, so a file the player has edited no longer
    // matches and is replaced.
    auto match = file_matches_hash(context.blocking, destination, extra.hash, extra.hash_format,
                                   context.abort);
    if (!match) return std::unexpected(ModpackError(match.error()));
    if (*match) continue;
    // download_mod_file does not create folders, and an extra may lie several levels deep.
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(ModpackError(platform::system_error_text(ec)));
    if (extra.url.empty())
      return std::unexpected(ModpackError("extras: empty url for '" + extra.path + "'"));
    if (auto ok = download_mod_file(context.client, extra.url, destination, extra.hash,
                                    extra.hash_format, context.abort);
        !ok)
      return ok;
    sync_log()->info("extras: installed path={}", extra.path);
  }
  return {};
}

}  // namespace omra::modpack
