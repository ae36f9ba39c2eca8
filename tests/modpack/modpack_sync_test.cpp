/*
 * Drives sync_modpack, and the manifest fetch before it, against a fake host that serves mods,
 * extras and a compressed bundle. A test fills the world, publishes it, reads the manifest back,
 * often alters that copy, and then runs the sync into a scratch game folder and cache. Results are
 * judged by the files left behind, the host's request counts, the recorded progress events and the
 * error's text and kind. publish() must come before manifest(), and later changes to a served file
 * go through put().
 */
#include "modpack/modpack_sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "archive/safe_extract.hpp"
#include "formats/modpack_manifest.hpp"
#include "modpack/modpack_files.hpp"
#include "modpack/modpack_launch.hpp"
#include "modpack_world.hpp"
#include "support/recording_app_handle.hpp"
#include "support/system_text.hpp"

namespace omra::modpack {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

class SyncTest : public ::testing::Test {
 protected:
  formats::Manifest manifest() {
    auto m = formats::deserialize_manifest(world.manifest_text());
    EXPECT_TRUE(m) << (m ? "" : m.error().message);
    return *m;
  }
  std::expected<void, ModpackError> sync(const formats::Manifest& m) {
    return sync_modpack(SyncContext{app, client, blocking}, game, cache, m);
  }
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("sync-progress")) {
      auto v = json::parse_value(e.payload);
      out.push_back(v->find("message")->as_string());
    }
    return out;
  }

  // Declaration order matters: world, game and cache are built from work's path, so work must come
  // first, and it is also destroyed after them.
  test::ScratchFolder work{"omra-modpack-sync"};
  test::ModpackWorld world{work.path()};
  test::RecordingAppHandle app{{"main"}};
  net::Client client{net::ClientOptions{}};
  runtime::TaskPool blocking;
  fs::path game = work / "game";
  fs::path cache = work / "cache";
};

TEST_F(SyncTest, AFreshFolderTakesTheBundleAndTheCachedBundleIsReusedButUnpackedAgain) {
  world.mods = {{"a.jar", "A"}, {"b.jar", "B"}};
  world.publish();
  auto m = manifest();
  ASSERT_TRUE(sync(m));
  // With every mod missing the sync chooses the bundle: one request for it and none for the single
  // mod files. The partial file has become the cached bundle.
  EXPECT_EQ(test::read_file(game / "mods" / "b.jar"), "B");
  EXPECT_EQ(world.requests_for("/bundle/modpack.tar.xz"), 1u);
  EXPECT_EQ(world.requests_for("/mods/a.jar"), 0u);
  EXPECT_TRUE(fs::exists(cache / "bundle.tar.xz"));
  EXPECT_FALSE(fs::exists(cache / "bundle.tar.part"));
  auto p = progress();
  EXPECT_EQ(p.front().rfind("Bulk download 0 MB (xz)", 0), 0u);
  EXPECT_EQ(std::count(p.begin(), p.end(), "Качаю bundle…"), 1);
  EXPECT_EQ(std::count(p.begin(), p.end(), "Доп. файлы (2 шт.)"), 1);

  // Both mods gone again: the cached bundle still matches, so it is unpacked without a download.
  fs::remove(game / "mods" / "a.jar");
  fs::remove(game / "mods" / "b.jar");
  app.clear();
  ASSERT_TRUE(sync(m));
  EXPECT_EQ(world.requests_for("/bundle/modpack.tar.xz"), 1u);
  EXPECT_EQ(test::read_file(game / "mods" / "a.jar"), "A");
  p = progress();
  EXPECT_EQ(std::count(p.begin(), p.end(), "Bundle уже в кеше"), 1);
}

TEST_F(SyncTest, HalfInPlaceGoesFileByFileAndStaleJarsAreRemovedByExactName) {
  world.mods = {{"a.jar", "A"}, {"b.jar", "B"}};
  world.publish();
  // A folder whose name ends in ".jar" must survive, since the cleanup removes files only.
  fs::create_directories(game / "mods" / "folder.jar");
  test::write_file(game / "mods" / "a.jar", "A");
  // The ending is compared with case, so "Mod.JAR" is not a stale jar. Despite the variable's
  // name, ".jar" is written here to be removed.
  for (const char* keep : {"Mod.JAR", "mod.jar.disabled", ".jar", "jar"})
    test::write_file(game / "mods" / keep, "x");
    // Names that differ only in case are one file on Windows.
#ifndef _WIN32
  test::write_file(game / "mods" / "A.jar", "case differs");
#endif
  test::write_file(game / "mods" / "old.jar", "stale");
  ASSERT_TRUE(sync(manifest()));
  // One of two mods is already in place, so the missing one is fetched alone and the bundle is not
  // requested.
  EXPECT_EQ(world.requests_for("/bundle/modpack.tar.xz"), 0u);
  EXPECT_EQ(world.requests_for("/mods/a.jar"), 0u);
  EXPECT_EQ(world.requests_for("/mods/b.jar"), 1u);
  EXPECT_EQ(test::read_file(game / "mods" / "b.jar"), "B");
  for (const char* kept : {"Mod.JAR", "mod.jar.disabled", "jar", "folder.jar", "a.jar"})
    EXPECT_TRUE(fs::exists(game / "mods" / kept)) << kept;
  // Four bytes ending in ".jar" is a jar name like any other.
  EXPECT_FALSE(fs::exists(game / "mods" / ".jar"));
#ifndef _WIN32
  EXPECT_FALSE(fs::exists(game / "mods" / "A.jar"));
#endif
  EXPECT_FALSE(fs::exists(game / "mods" / "old.jar"));
  // The second of two mods: 1 / 2 * 85 + 5.
  auto e = app.events_named("sync-progress");
  bool found = false;
  for (const auto& ev : e)
    if (ev.payload.find("Качаю b.jar") != std::string::npos) {
      found = true;
      EXPECT_NE(ev.payload.find("\"percent\":47.5"), std::string::npos) << ev.payload;
    }
  EXPECT_TRUE(found);
}

TEST_F(SyncTest, RefusalsEndTheRunWithTheirTextAndLeaveNothingBehind) {
  // Without a bundle each mod is fetched by its own url, the route on which these refusals arise.
  world.with_bundle = false;
  world.mods = {{"a.jar", "A"}};
  world.publish();
  const auto good = manifest();
  const std::string digest = test::sha256_of("A");
  struct Case {
    std::string label;
    std::function<void(formats::Manifest&)> change;
    std::string error;
  };
  const std::string a = (game / "mods" / "a.jar").string();
  const Case cases[] = {
      {"empty url", [](formats::Manifest& m) { m.mods[0].url.clear(); },
       "empty url for a.jar — manifest broken"},
      {"climbing extra", [](formats::Manifest& m) { m.extras[0].path = "../evil.txt"; },
       "extras: refusing unsafe path '../evil.txt'"},
      {"extra with empty url", [](formats::Manifest& m) { m.extras[0].url.clear(); },
       "extras: empty url for 'config/x.toml'"},
      {"mod name with a separator", [](formats::Manifest& m) { m.mods[0].filename = "../a.jar"; },
       "unsafe mod filename '../a.jar': path separator"},
      {"wrong digest", [&](formats::Manifest& m) { m.mods[0].hash = std::string(64, 'f'); },
       "hash mismatch for " + a + ": expected " + std::string(64, 'f') + " (Sha256), got " +
           digest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = good;
    c.change(m);
    auto r = sync(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The partial file replaces the extension, so a.jar would leave a.part, not a.jar.part.
    EXPECT_FALSE(fs::exists(game / "mods" / "a.part"));
    EXPECT_FALSE(fs::exists(work / "evil.txt"));
  }

  // A matching file needs no url; a digest in capitals matches.
  test::write_file(game / "mods" / "a.jar", "A");
  auto m = good;
  // With no url to fall back on, success shows that the file on disk was accepted by its digest; a
  // mismatch would end in the "empty url" error above.
  m.mods[0].url.clear();
  for (char& ch : m.mods[0].hash)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(sync(m));
}

TEST_F(SyncTest, ABundleThatUnpacksBeyondItsDeclaredSizeIsStoppedAndLeavesNothing) {
  world.mods = {{"a.jar", std::string(300000, 'A')}, {"b.jar", "B"}};
  // a.jar alone unpacks to 300,000 bytes, far over the declared 1000. Even b.jar, small enough by
  // itself, must not remain.
  world.bundle_unpacked_size = 1000;
  world.publish();
  auto r = sync(manifest());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), archive::limit_exceeded_text(1000));
  EXPECT_EQ(r.error().archive_kind, archive::ExtractFailure::over_limit);
  EXPECT_FALSE(fs::exists(game / "mods" / "a.jar"));
  EXPECT_FALSE(fs::exists(game / "mods" / "b.jar"));
}

// A manifest that declares no unpacked size for the bundle leaves it to the bundle's own
// bounds, in bytes and in entries; past either nothing of it stays.
TEST_F(SyncTest, ABundleWithoutAnUnpackedSizeIsHeldToItsKindsBounds) {
  world.mods = {{"a.jar", std::string(300000, 'A')}, {"b.jar", "B"}};
  world.bundle_unpacked_size = 0;
  world.publish();
  struct Case {
    std::string label;
    archive::UnpackBounds bounds;
    std::string error;  // empty: unpacks
  };
  // Each of the first two cases trips one bound while the other has room: 300,000 bytes exceed
  // 1000 but not 1 << 20, and the two mods with the rest of the bundle exceed 2 entries but not
  // 100. The error text names the bound that was hit.
  const Case cases[] = {
      {"bytes", {1000, 100}, archive::bound_exceeded_text(1000)},
      {"entries", {1 << 20, 2}, archive::entry_limit_text(2)},
      {"within both", {1 << 20, 100}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty game folder makes every mod missing again, so each case takes the bundle route.
    fs::remove_all(game);
    SyncContext context{app, client, blocking};
    context.bundle_unpack = c.bounds;
    auto r = sync_modpack(context, game, cache, manifest());
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::read_file(game / "mods" / "b.jar"), "B");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error().archive_kind, archive::ExtractFailure::over_limit);
    EXPECT_FALSE(fs::exists(game / "mods" / "a.jar"));
    EXPECT_FALSE(fs::exists(game / "mods" / "b.jar"));
  }
}

// A bundle without a size takes the bundle's cap, so an endless body stops there; one that
// declares more than the cap is refused before anything is asked of its host.
TEST_F(SyncTest, ABundleWithoutASizeTakesTheCapAndOneAboveItIsNeverFetched) {
  world.mods = {{"a.jar", "A"}};
  world.publish();
  auto m = manifest();
  FakeResponse endless;
  endless.shape = FakeResponse::Shape::endless;
  endless.body = std::string(64 * 1024, 'x');
  world.put("/bundle/modpack.tar.xz", endless);

  struct Case {
    std::string label;
    std::uint64_t size;
    std::optional<std::uint64_t> cap;  // none: the product's
    std::string error;
    std::size_t requests;
  };
  // A size of 0 cannot be checked beforehand, so one request is made and the cap stops the body. A
  // declared size is compared first: 1,048,577 is one byte over 1 << 20 and is refused with no
  // request.
  const Case cases[] = {
      {"no size", 0, 1 << 20, too_large_text(m.bundle->url, 1 << 20), 1},
      {"an impossible size", 1000000000000000, std::nullopt,
       "bundle too large: 1000000000000000 bytes (cap " + std::to_string(modpack_bundle_cap) +
           " bytes)",
       0},
      {"just above a cap", (1 << 20) + 1, 1 << 20,
       "bundle too large: 1048577 bytes (cap 1048576 bytes)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SyncContext context{app, client, blocking};
    if (c.cap) context.bundle_cap = *c.cap;
    m.bundle->size = c.size;
    // The host's count runs on across the cases, so only the difference belongs to this one.
    const std::size_t before = world.requests_for("/bundle/modpack.tar.xz");
    const auto began = std::chrono::steady_clock::now();
    auto r = sync_modpack(context, game, cache, m);
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(world.requests_for("/bundle/modpack.tar.xz") - before, c.requests);
    EXPECT_FALSE(fs::exists(cache / "bundle.tar.part"));
    EXPECT_FALSE(fs::exists(cache / "bundle.tar.xz"));
  }
}

TEST_F(SyncTest, TheBundleStreamsWithByteProgressAndAMismatchLeavesNoPartialFile) {
  world.mods = {{"a.jar", std::string(700000, 'a')}};
  world.publish();
  auto m = manifest();
  ASSERT_TRUE(sync(m));
  auto bars = app.events_named("task-progress");
  ASSERT_GE(bars.size(), 3u);
  auto last = json::parse_value(bars.back().payload);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->find("message")->as_string(), "");
  // find() must return 0, meaning the number's text starts with "-1"; if it were absent the result
  // would be huge and fail. The last event thus carries an empty message and a negative percent.
  EXPECT_LT(json::to_string(*last->find("percent")).find("-1"), 1u);

  // The cached bundle and the mod both have to go, or the second run would not need the bundle at
  // all. The error then names the final path, although the bytes never got that far.
  fs::remove(cache / "bundle.tar.xz");
  fs::remove(game / "mods" / "a.jar");
  m.bundle->hash = std::string(64, '0');
  auto r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("hash mismatch for " + (cache / "bundle.tar.xz").string() +
                                     ": expected " + std::string(64, '0') + " (Sha256), got ",
                                 0),
            0u)
      << r.error();
  EXPECT_FALSE(fs::exists(cache / "bundle.tar.part"));
  EXPECT_FALSE(fs::exists(cache / "bundle.tar.xz"));
}

TEST_F(SyncTest, TheBundlesEntriesThatClimbOutAreSkippedAndBytesAfterItsStreamIgnored) {
  world.mods = {{"a.jar", "A"}, {"b.jar", "B"}};
  // The length 16 is explicit because the literal holds a zero byte: 13 characters of text and
  // three raw bytes. Without it the string would end at the zero.
  world.bundle_trailer = std::string("not xz at all\0\xff\x01", 16) + std::string(5000, 'z');
  world.publish();
  auto r = sync(manifest());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_file(game / "mods" / "a.jar"), "A");
  // No request for the single file shows that the mod came out of the bundle and not from a later
  // repair.
  EXPECT_EQ(world.requests_for("/mods/a.jar"), 0u);
  EXPECT_FALSE(fs::exists(work / "escaped-from-bundle.txt"));
}

TEST_F(SyncTest, ABundleStopsAsSoonAsItPassesItsDeclaredSizeAndProgressStaysAtMostFull) {
  world.mods = {{"a.jar", "A"}};
  world.publish();
  auto m = manifest();
  // The body never ends by itself, so only the count against the declared 600,000 bytes can stop
  // the transfer. That number, not the general cap, appears in the error.
  const std::uint64_t declared = 600000;
  m.bundle->size = declared;
  FakeResponse endless;
  endless.shape = FakeResponse::Shape::endless;
  endless.body = std::string(64 * 1024, 'x');
  world.put("/bundle/modpack.tar.xz", endless);

  const auto began = std::chrono::steady_clock::now();
  auto r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(r.error(), too_large_text(m.bundle->url, declared));
  EXPECT_EQ(r.error().download_kind, net::DownloadFailure::Kind::too_large);
  EXPECT_FALSE(fs::exists(cache / "bundle.tar.part"));
  EXPECT_FALSE(fs::exists(cache / "bundle.tar.xz"));
  auto bars = app.events_named("task-progress");
  ASSERT_FALSE(bars.empty());
  for (const auto& e : bars) {
    auto v = json::parse_value(e.payload);
    ASSERT_TRUE(v);
    const json::Value* p = v->find("percent");
    ASSERT_TRUE(p && p->is_number()) << e.payload;
    // The percent may arrive as a float or as an unsigned integer; whatever else, such as the
    // negative closing value, is read as -1 and passes the upper limit.
    const double percent = p->is_f64() ? p->as_f64() : p->is_u64() ? double(p->as_u64()) : -1.0;
    EXPECT_LE(percent, 100.0) << e.payload;
  }
}

TEST_F(SyncTest, WithNoDeclaredSizeTheByteProgressDividesByOneAndIsNotClamped) {
  // Bytes that do not compress, so that the bundle passes the first report's 256 KiB.
  std::string noise(400000, '\0');
  // The fixed seed yields the same bytes on every run, and the top byte of each state is taken
  // because the low bits of such a generator repeat quickly.
  std::uint32_t seed = 7;
  for (char& ch : noise) {
    seed = seed * 1664525u + 1013904223u;
    ch = static_cast<char>(seed >> 24);
  }
  world.mods = {{"a.jar", noise}};
  world.publish();
  auto m = manifest();
  m.bundle->size = 0;
  ASSERT_TRUE(sync(m));
  EXPECT_EQ(progress().front(), "Bulk download 0 MB (xz)");
  std::vector<double> percents;
  for (const auto& e : app.events_named("task-progress")) {
    auto v = json::parse_value(e.payload);
    const std::string message = v->find("message")->as_string();
    // Only byte reports end in " MB"; other messages, like the empty closing one, carry a percent
    // that says nothing about bytes. The total reads 0.0 because no size was declared.
    if (!message.ends_with(" MB")) continue;
    EXPECT_TRUE(message.ends_with(" / 0.0 MB")) << message;
    const json::Value* p = v->find("percent");
    percents.push_back(p->is_f64() ? p->as_f64() : static_cast<double>(p->as_u64()));
  }
  ASSERT_FALSE(percents.empty());
  // More than 262,144 bytes over a total of 1, times 100.
  EXPECT_GT(percents.front(), 26214400.0);
  EXPECT_EQ(test::read_file(game / "mods" / "a.jar"), noise);
}

TEST_F(SyncTest, ABundleThatIsNotXzIsRefusedAtItsFirstRead) {
  world.mods = {{"a.jar", "A"}, {"b.jar", "B"}};
  world.publish();
  auto m = manifest();
  test::write_archive(
      work / "plain.tar", test::ArchiveKind::tar,
      {test::ArchiveEntry::folder("mods/"), test::ArchiveEntry::file("mods/a.jar", "A")});
  const std::string plain = test::read_file(work / "plain.tar");
  world.put("/bundle/modpack.tar.xz", plain);
  // Hash and size are set to match the plain archive, so the download passes its checks and the
  // failure can only come from unpacking.
  m.bundle->hash = test::sha256_of(plain);
  m.bundle->size = plain.size();
  auto r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Lzma library error: format not recognized");
  EXPECT_FALSE(fs::exists(game / "mods" / "a.jar"));
  // The download itself was whole and checked: the bundle stays cached.
  EXPECT_EQ(test::read_file(cache / "bundle.tar.xz"), plain);
}

TEST_F(SyncTest, TheAbortEndsTheBundleDownloadAtOnceAndLeavesNothingInPlace) {
  world.mods = {{"a.jar", "A"}};
  world.publish();
  auto m = manifest();
  FakeResponse slow;
  slow.shape = FakeResponse::Shape::slow;
  slow.body = std::string(10 << 20, 'x');
  // 10 MiB in pieces of 4096 bytes is 2560 pieces, and at 5 ms each the transfer needs about 12.8
  // s. An answer within a second of the abort therefore cannot be a finished download.
  slow.piece_size = 4096;
  slow.piece_interval = std::chrono::milliseconds(5);
  world.put("/bundle/modpack.tar.xz", slow);
  m.bundle->size = slow.body.size();

  runtime::AbortFlag flag;
  const net::AbortToken abort(flag);
  std::chrono::steady_clock::time_point aborted_at;
  // Aborted once the host has the bundle's request, so the abort meets the transfer under way.
  const std::size_t seen = world.requests_for("/bundle/modpack.tar.xz");
  std::thread stopper([&] {
    // The deadline keeps the thread from spinning forever, and join() from hanging, if the request
    // is never made.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (world.requests_for("/bundle/modpack.tar.xz") == seen &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    aborted_at = std::chrono::steady_clock::now();
    flag.abort();
  });
  auto r = sync_modpack(SyncContext{app, client, blocking, &abort}, game, cache, m);
  // Taken before join(), so waiting for the thread is not measured. aborted_at is written by that
  // thread and may be read only after the join.
  const auto answered = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_LT(answered - aborted_at, std::chrono::seconds(1));
  EXPECT_NE(r.error().text.find("request aborted"), std::string::npos) << r.error();
  // The failure's kind travels behind its text.
  EXPECT_TRUE(r.error().aborted());
  // An abort has no download kind of its own: it counts as a transfer failure, and aborted() is
  // what tells it apart.
  EXPECT_EQ(r.error().download_kind, net::DownloadFailure::Kind::transfer);
  EXPECT_FALSE(fs::exists(cache / "bundle.tar.xz"));
  EXPECT_FALSE(fs::exists(cache / "bundle.tar.part"));
  EXPECT_FALSE(fs::exists(game / "mods" / "a.jar"));
}

TEST_F(SyncTest, DocumentsReadWholeAreCappedByTheirKind) {
  world.publish();
  const std::string path = modpack_manifest_path(formats::Channel::stable);
  FakeResponse endless;
  endless.shape = FakeResponse::Shape::endless;
  endless.body = std::string(64 * 1024, ' ');
  struct Case {
    std::string served;
    std::uint64_t cap;
  };
  for (const Case& c : {Case{path, document_cap}, Case{path + ".sig", line_document_cap}}) {
    SCOPED_TRACE(c.served);
    // Publishing again restores the document the previous case replaced, so just one of the two is
    // endless and the signature case gets past the manifest itself.
    world.publish();
    world.put(c.served, endless);
    const auto began = std::chrono::steady_clock::now();
    auto r = fetch_modpack_manifest(world.config(), client, formats::Channel::stable);
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(r.error(), too_large_text(world.url(c.served), c.cap));
    EXPECT_EQ(r.error().http_kind, net::ErrorKind::body_too_large);
  }
  world.publish();
  // The manifest is served intact here, yet a missing signature fails the whole fetch, with the
  // host's status kept in the error.
  world.put(path + ".sig", FakeResponse::text(404, "gone"));
  auto missing = fetch_modpack_manifest(world.config(), client, formats::Channel::stable);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().http_kind, net::ErrorKind::status);
  EXPECT_EQ(missing.error().status, 404);
}

TEST(FileChecks, MissingIsFalseAFolderIsAnError) {
  test::ScratchFolder dir{"omra-modpack-files"};
  runtime::TaskPool blocking;
  test::write_file(dir / "f", "abc");
  auto yes =
      file_matches_hash(blocking, dir / "f", test::sha1_hex("abc"), formats::HashFormat::sha1);
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  // The expected digest is not trimmed: one leading space makes it a mismatch, which is an answer
  // of false and not an error.
  auto spaced = file_matches_hash(blocking, dir / "f", " " + test::sha256_of("abc"),
                                  formats::HashFormat::sha256);
  ASSERT_TRUE(spaced);
  EXPECT_FALSE(*spaced);
  // A missing file simply does not match, so a caller can treat it like an outdated one; the empty
  // digest does not matter.
  auto missing = file_matches_hash(blocking, dir / "none", "", formats::HashFormat::sha256);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  // A path that exists but cannot be read as a file is an error carrying the system's text, which
  // differs between Windows and other systems.
  auto folder = file_matches_hash(blocking, dir.path(), "", formats::HashFormat::sha512);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), test::system_text(EISDIR, test::windows_access_denied));
  EXPECT_EQ(digest_hex("abc", formats::HashFormat::sha512).size(), 128u);
}

}  // namespace
}  // namespace omra::modpack
