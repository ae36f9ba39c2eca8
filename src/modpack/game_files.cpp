/*
 * Completes a game folder by fetching what is not there yet: the loader bundle, the version
 * descriptions with the client jar, the libraries and the assets. A file found at its expected
 * path counts as done, and the network is used for the rest. `ensure_loader` has to run before
 * `ensure_version_files`, which reads the version file that the bundle brings; the vanilla
 * description read there holds the asset reference that `ensure_assets` needs. The loader and
 * version steps end at the first error, while a library or asset that cannot be downloaded is only
 * logged and passed over.
 */
#include "modpack/game_files.hpp"

#include <algorithm>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "archive/safe_extract.hpp"
#include "log/logging.hpp"
#include "modpack/modpack_files.hpp"
#include "net/verified_download.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"
#include "runtime/thread_group.hpp"
#include "shell/events.hpp"
#include "shell/folders.hpp"
#include "text/path_names.hpp"
#include "text/unicode_text.hpp"

namespace omra::modpack {

namespace fs = std::filesystem;

namespace {

// Creates the missing parents too; a folder that already exists is no error.
std::expected<void, std::string> make_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));
  return {};
}

const json::Value* member(const json::Value& v, std::string_view key) { return v.find(key); }

// The text is read under `document_cap`, and reading and parsing errors both come back as plain
// text, which callers wrap in a `ModpackError`.
std::expected<json::Value, std::string> read_json_file(const fs::path& p) {
  auto text = read_document(p, document_cap);
  if (!text) return std::unexpected(text.error());
  auto v = json::parse_value(*text);
  if (!v) return std::unexpected(v.error().message);
  return std::move(*v);
}

// The loader bundle's unpacking names the stage that failed, as its reader tells them: the
// archive's entries could not be opened, the next entry could not be read (a decoding error
// or a malformed header, also for content that is not xz at all), or an entry could not be
// written. A decoder that could not even be set up is a failed task.
ModpackError loader_unpack_error(const archive::ExtractError& error) {
  // Built from the archive error first, so the prefixes below only add the stage to its text. An
  // aborted unpacking returns without a stage, as no stage failed.
  ModpackError e = ModpackError::from_archive(error);
  switch (error.kind) {
    case archive::ExtractFailure::open:
      return std::move(e).prefixed("tar entries: ");
    case archive::ExtractFailure::read:
    case archive::ExtractFailure::damaged:
      return std::move(e).prefixed("tar entry: ");
    case archive::ExtractFailure::out_of_memory:
      return std::move(e).prefixed("extract join error: ");
    case archive::ExtractFailure::aborted:
      return e;
    case archive::ExtractFailure::refused_entry:
    case archive::ExtractFailure::over_limit:
    case archive::ExtractFailure::write:
      break;
  }
  return std::move(e).prefixed("tar unpack_in: ");
}

}  // namespace

// The one place where this name is put together: the version folder, the version file and the
// bundle's address use it, so they have to change together.
std::string loader_version_name(const formats::Loader& loader) {
  return "neoforge-" + loader.version;
}

// Takes the first word of the sidecar, so a digest followed by blanks and a file name gives the
// digest alone. Only the length is checked here: a word of 64 other characters is returned too and
// then fails the comparison in `ensure_loader`. An empty body has a first word of length 0 and
// gives none.
std::optional<std::string> sidecar_digest(std::string_view body) {
  std::string_view t = text::trim_white_space(body);
  std::size_t end = 0;
  while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != '\n' && t[end] != '\r')
    ++end;
  if (end != 64) return std::nullopt;
  return std::string(t.substr(0, end));
}

// Installs the loader from one archive in a fixed order: download, compare the digest, unpack,
// then look for the version file. Nothing is written to the game folder before the digest has
// matched. The version file serves both as the sign that there is nothing to do and as the proof
// at the end that the bundle held what was expected.
std::expected<void, ModpackError> ensure_loader(const GameFilesContext& context,
                                                const fs::path& game_dir,
                                                const formats::Manifest& manifest) {
  // The version becomes part of a folder name, a file name and an address, so it is checked before
  // any of them is built.
  if (auto ok = text::check_plain_name(manifest.loader.version); !ok)
    return std::unexpected(
        ModpackError("unsafe loader version '" + manifest.loader.version + "': " + ok.error()));
  const std::string name = loader_version_name(manifest.loader);
  const fs::path version_file = game_dir / "versions" / name / (name + ".json");
  if (path_exists(version_file)) return {};

  shell::report_progress(context.app, "neoforge", 92.0f, "Подготовка NeoForge…");
  const std::string bundle_name = name + "-prebaked.tar.xz";
  const std::string url = context.prebaked_base + "/" + bundle_name;
  shell::report_progress(context.app, "neoforge", 92.5f, "Скачиваю NeoForge bundle (~70 МБ)…");

  // The bundle is held in memory, within its cap, from the download to the unpacking: nothing
  // of it is stored, so a broken transfer leaves nothing behind either.
  net::Request request;
  request.url = url;
  auto response = context.client.fetch(request, context.abort, loader_bundle_cap);
  // A failed transfer and an answer with an error status are brought into one variable, so the
  // wording below is chosen in a single place.
  std::optional<net::HttpError> failed;
  if (!response)
    failed = std::move(response.error());
  else
    failed = net::status_error(response->head.status, response->head.url);
  if (failed) {
    std::string shown;
    if (failed->kind == net::ErrorKind::status)
      shown = "NeoForge bundle GET status (" + url + "): " + failed->text;
    else if (failed->kind == net::ErrorKind::body || failed->kind == net::ErrorKind::body_too_large)
      shown = "NeoForge bundle download failed: " + failed->text;
    else
      shown = "NeoForge bundle GET failed (" + url + "): " + failed->text;
    // Only the text is replaced, so whatever else `from_http` takes from the failure stays with
    // the error.
    ModpackError e = ModpackError::from_http(*failed);
    e.text = std::move(shown);
    return std::unexpected(std::move(e));
  }
  // Shared and constant: the hashing and the unpacking tasks hold the same bytes without copying
  // them, and what was hashed is exactly what gets unpacked.
  auto bundle = std::make_shared<const std::string>(std::move(response->body));
  launch_log()->info("neoforge prebaked bundle downloaded size={} url={}", bundle->size(), url);
  shell::emit_log_line(context.app,
                       "[neoforge] bundle " + std::to_string(bundle->size()) + " bytes");

  // A sidecar that cannot be fetched, or holds no digest, ends the installation; the bundle is not
  // unpacked unchecked.
  auto sidecar = fetch_text(context.client, url + ".sha256", line_document_cap, context.abort);
  const std::string missing_digest = "NeoForge bundle SHA-256 missing (" + url + ".sha256): ";
  std::optional<std::string> word;
  if (sidecar) word = sidecar_digest(*sidecar);
  if (!word) {
    // The two cases are told apart: a failed fetch keeps its own error behind the prefix, while a
    // sidecar that did arrive without a usable first word gets a text of its own.
    if (!sidecar) return std::unexpected(std::move(sidecar.error()).prefixed(missing_digest));
    return std::unexpected(ModpackError(missing_digest + "no 64-character digest"));
  }
  // Hashing, like the unpacking, runs on the blocking pool.
  auto digest = context.blocking.try_run([bundle]() -> std::expected<std::string, std::string> {
    return digest_hex(*bundle, formats::HashFormat::sha256);
  });
  if (!digest) return std::unexpected(ModpackError(std::move(digest.error())));
  // The sidecar is compared byte for byte: a digest written in capitals is no match.
  if (*digest != *word)
    return std::unexpected(ModpackError("NeoForge bundle sha256 mismatch (expected " + *word +
                                        ", got " + *digest + ")"));
  launch_log()->info("neoforge bundle sha256 verified sha256={}", *word);

  shell::report_progress(context.app, "neoforge", 95.0f, "Распаковка NeoForge…");
  // An entry that would climb out of the game folder is passed over, and still counted.
  archive::ExtractOptions options = archive::bounded_options(std::nullopt, context.loader_unpack);
  options.skip_parent_entries = true;
  // The token's flag goes along with the options, so a cancelled launch can also end the unpacking
  // while it is under way.
  if (const net::AbortToken* abort = context.abort) options.abort = abort->flag();
  std::expected<archive::ExtractStats, archive::ExtractError> unpacked;
  try {
    // The task takes copies of the path and the options and a share of the bundle, so it depends
    // on nothing in this frame. An exception from `run` is reported as a failed task, apart from
    // the archive errors that come back as a value.
    unpacked = context.blocking.run([bundle, game_dir, options] {
      return archive::extract_tar_xz_bytes(*bundle, game_dir, options);
    });
  } catch (const std::exception& e) {
    return std::unexpected(ModpackError("extract join error: " + std::string(e.what())));
  }
  if (!unpacked) return std::unexpected(loader_unpack_error(unpacked.error()));
  const std::uint64_t entries =
      unpacked->files + unpacked->folders + unpacked->links + unpacked->skipped;
  shell::emit_log_line(context.app, "[neoforge] extracted " + std::to_string(entries) + " entries");
  launch_log()->info("neoforge bundle extracted entries={}", entries);

  const fs::path profiles = game_dir / "launcher_profiles.json";
  // Written only when absent, so profiles already in the folder are left as they are.
  if (!path_exists(profiles)) {
    if (auto ok = platform::write_file_atomically(profiles, R"({"profiles":{},"version":3})"); !ok)
      return std::unexpected(ModpackError(platform::system_error_text(ok.error())));
  }
  // A clean unpacking does not prove that this file was in the archive, and `ensure_version_files`
  // would fail on it next.
  if (!path_exists(version_file))
    return std::unexpected(ModpackError("NeoForge bundle распакован, но " +
                                        shell::path_text(version_file) + " не появился"));
  return {};
}

// Reads the loader's version file, finds the vanilla version it builds on, and makes sure that
// version's description and jar are present. For the id "1.21.1" these are
// versions/1.21.1/1.21.1.json and versions/1.21.1/1.21.1.jar. Each is looked for separately, so
// when only the jar is missing, only the jar is fetched.
std::expected<VersionFiles, ModpackError> ensure_version_files(const GameFilesContext& context,
                                                               const fs::path& game_dir,
                                                               const formats::Manifest& manifest) {
  const std::string name = loader_version_name(manifest.loader);
  auto loader = read_json_file(game_dir / "versions" / name / (name + ".json"));
  if (!loader) return std::unexpected(ModpackError(loader.error()));

  const std::string* inherits = loader->find_string("inheritsFrom");
  // A copy, not a reference into the loader's JSON, which is moved into the result at the end.
  // Without "inheritsFrom" the manifest's own game version is used.
  std::string id = inherits ? *inherits : manifest.minecraft;
  // The id may come from a file in the bundle and becomes a folder and file name, so it is checked
  // like the loader's version.
  if (auto ok = text::check_plain_name(id); !ok)
    return std::unexpected(ModpackError("unsafe vanilla version id '" + id + "': " + ok.error()));

  const fs::path folder = game_dir / "versions" / id;
  if (auto ok = make_dirs(folder); !ok) return std::unexpected(ModpackError(ok.error()));
  const fs::path vanilla_file = folder / (id + ".json");
  if (!path_exists(vanilla_file)) {
    shell::report_progress_owned(context.app, "mc", 94.0f, "Загрузка MC " + id + " meta…");
    auto body =
        fetch_text(context.client, context.mirror.version_manifest(), document_cap, context.abort);
    if (!body) return std::unexpected(std::move(body.error()));
    auto doc = json::parse_value(*body);
    if (!doc) return std::unexpected(ModpackError(doc.error().message));
    const json::Value* versions = member(*doc, "versions");
    if (!versions || !versions->is_array())
      return std::unexpected(ModpackError(std::string("no versions array")));
    const json::Value* entry = nullptr;
    // Elements that are no objects or have no "id" are passed over, and the first match is taken.
    // `entry` points into `doc`, which therefore has to outlive the use of its address below.
    for (const auto& v : versions->as_array()) {
      if (!v.is_object()) continue;
      const std::string* vid = v.find_string("id");
      if (vid && *vid == id) {
        entry = &v;
        break;
      }
    }
    if (!entry)
      return std::unexpected(ModpackError("vanilla version " + id + " not in mojang manifest"));
    const std::string* url = entry->find_string("url");
    if (!url) return std::unexpected(ModpackError(std::string("version entry missing url")));
    PathDownload how;
    how.max_bytes = document_cap;
    how.abort = context.abort;
    if (auto ok = download_to_path(context.client, context.mirror.rewrite(*url), vanilla_file, how);
        !ok)
      return std::unexpected(ok.error());
  }
  // Read back from disk in both cases, so a description fetched just now takes the same path as
  // one from an earlier run.
  auto vanilla = read_json_file(vanilla_file);
  if (!vanilla) return std::unexpected(ModpackError(vanilla.error()));

  const fs::path jar = folder / (id + ".jar");
  if (!path_exists(jar)) {
    const json::Value* downloads = member(*vanilla, "downloads");
    const json::Value* client = downloads ? member(*downloads, "client") : nullptr;
    const std::string* url = client ? client->find_string("url") : nullptr;
    // The address is needed only while the jar is absent; with the jar in place, a description
    // without it is accepted.
    if (!url)
      return std::unexpected(ModpackError(std::string("vanilla.downloads.client.url missing")));
    PathDownload how;
    if (const std::string* s = client->find_string("sha1")) how.sha1 = *s;
    how.max_bytes = download_bound(declared_size(*client), game_jar_cap);
    how.abort = context.abort;
    shell::report_progress(context.app, "mc", 95.0f, "Загрузка client.jar…");
    if (auto ok = download_to_path(context.client, context.mirror.rewrite(*url), jar, how); !ok)
      return std::unexpected(ok.error());
  }
  return VersionFiles{std::move(*loader), std::move(id), std::move(*vanilla)};
}

// Moves from 96 towards 97, where `asset_percent` takes over: item 5 of 20 gives 96.25. The lower
// bound of 1 keeps an empty list from dividing by zero.
float library_percent(std::size_t index, std::size_t count) {
  return 96.0f + static_cast<float>(index) / static_cast<float>(std::max<std::size_t>(count, 1));
}

// Goes through the entries one after another. An abort seen before an entry, or a folder that
// cannot be created, ends the whole step; a missing address or a failed download costs only that
// library, so success does not mean that every library is there.
std::expected<void, ModpackError> ensure_libraries(const GameFilesContext& context,
                                                   const fs::path& libraries_dir,
                                                   const std::vector<LibraryEntry>& entries,
                                                   std::string_view label) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (context.abort && context.abort->aborted())
      return std::unexpected(ModpackError::from_abort());
    const auto& e = entries[i];
    fs::path target = libraries_dir / e.path;
    // Presence is judged by the path alone; the digest is given only to a download.
    if (path_exists(target)) continue;
    if (auto ok = make_dirs(target.parent_path()); !ok)
      return std::unexpected(ModpackError(ok.error()));
    if (!e.url || e.url->empty()) {
      launch_log()->warn("no url, skipping lib={}", e.name);
      continue;
    }
    shell::report_progress_owned(context.app, "libs", library_percent(i, entries.size()),
                                 "[" + std::string(label) + "] " + e.name);
    PathDownload how;
    how.sha1 = e.sha1;
    how.max_bytes = download_bound(e.size, game_jar_cap);
    how.abort = context.abort;
    if (auto ok = download_to_path(context.client, *e.url, target, how); !ok)
      launch_log()->warn("lib download failed lib={} url={} e={}", e.name, *e.url, ok.error().text);
  }
  return {};
}

// Moves from 97 to 99: 25 of 100 gives 97.5. `total` must not be zero, which `ensure_assets` sees
// to by returning early when nothing is missing.
float asset_percent(std::size_t done, std::size_t total) {
  return static_cast<float>(done) / static_cast<float>(total) * 2.0f + 97.0f;
}

// The hash becomes a folder name, a file name and part of an address: its first two characters
// name the folder, hence the minimum length, and admitting hexadecimal digits alone keeps
// separators and dots out of the path.
bool usable_asset_hash(std::string_view hash) {
  if (hash.size() < 2) return false;
  return std::all_of(hash.begin(), hash.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Makes sure the index file is there, asks `missing_assets` which objects are not, and downloads
// those on several threads. The asset reference must have both its id and its address even when
// the index file is already on disk. Objects that fail are logged, so success means that the list
// was worked through, not that every object arrived.
std::expected<void, ModpackError> ensure_assets(const GameFilesContext& context,
                                                const fs::path& game_dir,
                                                const json::Value& vanilla) {
  const fs::path indexes = game_dir / "assets" / "indexes";
  const fs::path objects = game_dir / "assets" / "objects";
  if (auto ok = make_dirs(indexes); !ok) return std::unexpected(ModpackError(ok.error()));
  if (auto ok = make_dirs(objects); !ok) return std::unexpected(ModpackError(ok.error()));

  const json::Value* reference = vanilla.find("assetIndex");
  if (!reference)
    return std::unexpected(ModpackError(std::string("no assetIndex in vanilla meta")));
  const std::string* id = reference->find_string("id");
  if (!id) return std::unexpected(ModpackError(std::string("assetIndex.id missing")));
  const std::string* url = reference->find_string("url");
  if (!url) return std::unexpected(ModpackError(std::string("assetIndex.url missing")));
  if (auto ok = text::check_plain_name(*id); !ok)
    return std::unexpected(ModpackError("unsafe assetIndex.id '" + *id + "': " + ok.error()));

  const fs::path index_file = indexes / (*id + ".json");
  if (!path_exists(index_file)) {
    PathDownload how;
    if (const std::string* s = reference->find_string("sha1")) how.sha1 = *s;
    how.max_bytes = download_bound(declared_size(*reference), asset_index_cap);
    how.abort = context.abort;
    if (auto ok = download_to_path(context.client, context.mirror.rewrite(*url), index_file, how);
        !ok)
      return ok;
  }
  auto missing = missing_assets(game_dir, index_file, context.abort);
  if (!missing) return std::unexpected(missing.error());
  // An index without an "objects" map asks for nothing, which counts as success.
  if (!missing->listed) return {};
  if (missing->count() == 0) {
    shell::report_progress(context.app, "assets", 99.0f, "Ассеты уже в кеше");
    return {};
  }

  const std::string base = context.mirror.asset_objects_base();
  const std::size_t total = missing->count();
  // `next` hands each place to exactly one worker, and `done` counts finished objects for the
  // progress display. Each worker steps `next` once past the end before it stops, so it may finish
  // above `total`. The worker uses these locals by reference, so they have to outlive every thread
  // that runs it.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  auto worker = [&] {
    for (;;) {
      if (context.abort && context.abort->aborted()) return;
      std::size_t i = next.fetch_add(1);
      if (i >= total) return;
      const std::string hash(missing->hash(i));
      const std::string address = base + "/" + hash.substr(0, 2) + "/" + hash;
      PathDownload how;
      how.sha1 = hash;
      // Only the expected digest is put into lower case; the address and the file name keep the
      // letters of the index. A hash starting "AB12" is fetched from and stored under "AB", and
      // its digest is expected to start "ab12".
      for (char& c : *how.sha1) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
      how.max_bytes = download_bound(missing->size(i), asset_object_cap);
      // Objects are checked against their digest whenever they are fetched; flushing each of
      // thousands to the disk would cost more than the whole transfer.
      how.flush_to_disk = false;
      how.abort = context.abort;
      auto ok = download_to_path(context.client, address, objects / hash.substr(0, 2) / hash, how);
      if (!ok) launch_log()->warn("asset failed asset={} error={}", hash, ok.error().text);
      // Failed objects count as well, so the figure shows how far the list has been worked
      // through. With 60 objects, progress is sent at 1, 25 and 50, about 97.03, 97.83 and 98.67
      // percent; reports from different threads may arrive out of order.
      std::size_t now = done.fetch_add(1) + 1;
      if (now == 1 || now % 25 == 0)
        shell::emit_sync_progress(
            context.app,
            shell::SyncProgress{"assets", asset_percent(now, total),
                                "Ассеты " + std::to_string(now) + "/" + std::to_string(total)});
    }
  };
  // The launch's own thread is one of the downloaders; threads the system refuses leave the
  // objects to fewer.
  runtime::run_on_threads(std::min(std::max<std::size_t>(context.asset_parallelism, 1), total),
                          worker);
  // Workers simply return when they see an abort, so it is turned into an error here.
  if (context.abort && context.abort->aborted()) return std::unexpected(ModpackError::from_abort());
  return {};
}

// Lists the objects the index names and the disk lacks, in name order and each hash once. An entry
// without a hash refuses the whole index, while a hash that is present but unusable costs only its
// own entry.
std::expected<MissingAssets, ModpackError> missing_assets(const fs::path& game_dir,
                                                          const fs::path& index_file,
                                                          const net::AbortToken* abort) {
  MissingAssets out;
  auto document = read_document(index_file, asset_index_cap);
  if (!document) return std::unexpected(ModpackError(document.error()));
  // The text takes its place in the result before the scan, because the names and hashes found are
  // views into it.
  out.document_ = std::move(*document);
  auto index = scan_asset_index(out.document_);
  if (!index) return std::unexpected(ModpackError(index.error()));
  // Returned before `listed` is set, which is how `ensure_assets` tells an index without objects
  // from one whose objects are all present.
  if (!index->has_objects) return out;
  out.listed = true;
  const auto& objects = index->objects;
  // Every entry is checked before anything is looked up on disk or fetched.
  for (std::uint32_t i : index->by_name)
    if (!objects[i].has_hash())
      return std::unexpected(ModpackError(std::string("asset hash missing")));

  const fs::path folder = game_dir / "assets" / "objects";
  std::vector<std::uint32_t> found;
  for (std::uint32_t i : index->by_name) {
    if (abort && abort->aborted()) return std::unexpected(ModpackError::from_abort());
    const AssetObject& object = objects[i];
    if (!usable_asset_hash(object.hash)) {
      launch_log()->warn("asset skipped: unusable hash asset={} hash={}", object.name, object.hash);
      continue;
    }
    const std::string hash(object.hash);
    if (!path_exists(folder / hash.substr(0, 2) / hash)) found.push_back(i);
  }
  index->by_name = {};
  // Two names may share one object: it is fetched once, at its first place in the list.
  std::vector<bool> repeated(objects.size(), false);
  {
    // A copy is sorted so that `found` keeps its name order. The stable sort leaves equal hashes
    // in that order too, so all but the first of each run are marked. Places 0, 1, 2 with hashes
    // h1, h2, h1 sort to 0, 2, 1; place 2 is marked and 0 and 1 remain. `repeated` is indexed by
    // place in `objects`, hence its size.
    std::vector<std::uint32_t> by_hash = found;
    std::stable_sort(by_hash.begin(), by_hash.end(), [&](std::uint32_t a, std::uint32_t b) {
      return objects[a].hash < objects[b].hash;
    });
    for (std::size_t k = 1; k < by_hash.size(); ++k)
      if (objects[by_hash[k]].hash == objects[by_hash[k - 1]].hash) repeated[by_hash[k]] = true;
  }
  std::erase_if(found, [&](std::uint32_t i) { return repeated[i]; });
  found.shrink_to_fit();
  // The places stay valid in the result because the index they refer to moves along with them.
  // That move comes last: `objects` is a reference into `index` and must not be used after it.
  out.missing_ = std::move(found);
  // The views point into the document, which the list keeps, and into the index's own texts.
  out.index_ = std::move(*index);
  return out;
}

}  // namespace omra::modpack
