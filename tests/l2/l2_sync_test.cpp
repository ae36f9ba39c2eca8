/*
 * Runs the client sync against a fake file host and checks the files on disk, the requests made,
 * the progress events and the kind of each failure. A sync without a version marker in an empty
 * folder downloads the bundle, verifies it, unpacks it in the cache and moves it into the game
 * folder; a new version compares digests and fetches damaged files singly; the same version
 * compares sizes. The marker file links one run to the next, so many tests sync once, change the
 * disk or the release, and sync again. The last tests take the helpers for hashing, moving and the
 * progress bar on their own.
 */
#include "l2/l2_sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "archive/safe_extract.hpp"
#include "fake_file_host.hpp"
#include "formats/l2_manifest.hpp"
#include "json/value.hpp"
#include "l2/hash_ahead.hpp"
#include "l2/l2_bundle.hpp"
#include "net/verified_download.hpp"
#include "support/archive_fixture.hpp"
#include "support/recording_app_handle.hpp"
#include "text/utf8_path.hpp"

namespace omra::l2 {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::FakeResponse;

// One progress event as the tests compare it. The equality is exact, percent included, so an
// expected value has to be the very float the sync computes, not a rounded one.
struct Stage {
  std::string stage;
  float percent;
  std::string message;
  friend bool operator==(const Stage&, const Stage&) = default;
};

std::ostream& operator<<(std::ostream& os, const Stage& s) {
  return os << "{" << s.stage << ", " << s.percent << ", " << s.message << "}";
}

// JSON does not keep whole and fractional numbers apart by type: a percent may be read back as 5
// or as 17.75, so each number kind is brought to float before the comparison.
float number(const json::Value& v) {
  if (v.is_f64()) return static_cast<float>(v.as_f64());
  if (v.is_u64()) return static_cast<float>(v.as_u64());
  return static_cast<float>(v.as_i64());
}

// Keeps the events in the order they were recorded, since the tests compare the whole sequence and
// not just its members.
std::vector<Stage> stages(const test::RecordingAppHandle& app) {
  std::vector<Stage> out;
  for (const auto& e : app.events_named("sync-progress")) {
    auto v = json::parse_value(e.payload);
    out.push_back({v->find("stage")->as_string(), number(*v->find("percent")),
                   v->find("message")->as_string()});
  }
  return out;
}

// The host, the app handle and the folders live for a whole test, while `sync` builds a new
// context for each call. A second sync therefore meets the first one's files, cached archive and
// marker, and the recorded events and requests add up until a test clears them or takes a count
// beforehand.
class SyncTest : public ::testing::Test {
 protected:
  // The Cyrillic file name makes the tests cover paths that are UTF-8 in the manifest but native
  // on disk. The seed file is kept apart from the ordinary files because it is a default, which
  // the sync places by a step of its own.
  void SetUp() override {
    release.root_dir = "client";
    release.files = {{"l2.exe", "#!/bin/sh\nexit 0\n"},
                     {"system/L2.ini", "ini"},
                     {"system/data/a.dat", std::string(100000, 'a')},
                     {"system/Звук.dat", "звук"}};
    release.seed_files = {{"system/option.ini", "defaults"}};
  }

  // Puts the current `release` on the host and returns the manifest parsed back from its published
  // text. A test that changes the release has to call this again and use the new manifest; the old
  // one still describes the earlier version.
  formats::L2Manifest publish() {
    auto text = host.publish(release, work.path(), nullptr);
    auto m = formats::deserialize_l2_manifest(text);
    EXPECT_TRUE(m) << m.error().message;
    return *m;
  }

  std::expected<void, L2Error> sync(const formats::L2Manifest& m) {
    // The two paths inside the game folder are the launcher's own; a bundle must not replace them.
    SyncContext context{app, client, blocking, {game / "omra", game / "omra-launcher"}, 4};
    return sync_l2_client(context, game, cache, m);
  }

  void expect_release_installed() {
    for (const auto& [path, content] : release.files)
      EXPECT_EQ(test::read_file(game / text::path_from_utf8(path)), content) << path;
  }

  test::ScratchFolder work{"omra-l2-sync-work"};
  test::ScratchFolder dir{"omra-l2-sync"};
  // `game` and `cache` are built from `dir`, so it has to be declared before them. These are just
  // paths: a test that writes into the game folder before the first sync has to create it.
  fs::path game = dir / "game";
  fs::path cache = dir / "omra-data" / "cache";
  test::FakeFileHost host;
  test::ClientRelease release;
  test::RecordingAppHandle app;
  net::Client client{net::ClientOptions{}};
  runtime::TaskPool blocking;
};

TEST_F(SyncTest, AFreshFolderIsInstalledFromTheBundle) {
  auto m = publish();
  ASSERT_TRUE(sync(m));
  expect_release_installed();
  EXPECT_EQ(test::read_file(game / "system" / "option.ini"), "defaults");
  EXPECT_EQ(test::read_file(game / ".omra-version"), "1.0.0");
  // The verified archive stays for a later install, while the partial download and the unpacking
  // folder must be gone after a success.
  EXPECT_TRUE(fs::exists(cache / "client-bundle.7z"));
  EXPECT_FALSE(fs::exists(cache / "extract-tmp"));
  EXPECT_FALSE(fs::exists(cache / "client-bundle.part"));
  EXPECT_EQ(stages(app), (std::vector<Stage>{
                             {"bundle", 0, bundle_start_message(m.bundle.size)},
                             {"bundle", 5, "Качаю клиент (bundle)…"},
                             {"bundle", 60, "Распаковываю клиент…"},
                             {"bundle", 90, "Клиент распакован"},
                             {"client", 93, "Дефолт system/option.ini"},
                             {"client", 95, "Клиент готов"},
                         }));
  // The seed file came from the bundle, was deleted, and was placed again from the host.
  EXPECT_EQ(host.requests_for("/files/system/option.ini"), 1u);
  EXPECT_EQ(host.requests_for("/files/l2.exe"), 0u);

  // The same version again: a size check only, nothing fetched.
  app.clear();
  std::size_t before = host.requested().size();
  ASSERT_TRUE(sync(m));
  EXPECT_EQ(host.requested().size(), before);
  EXPECT_EQ(stages(app), (std::vector<Stage>{{"client", 95, "Клиент готов"}}));
}

// A folder in the marker's place is no marker: a fresh folder is still installed.
TEST_F(SyncTest, AFolderNamedLikeTheMarkerCountsAsNoMarker) {
  auto m = publish();
  fs::create_directories(game / ".omra-version");
  ASSERT_TRUE(sync(m));
  expect_release_installed();
  EXPECT_EQ(host.requests_for("/client-bundle.7z"), 1u);
  const auto seen = stages(app);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().stage, "bundle");
}

TEST_F(SyncTest, AVerifiedArchiveInTheCacheIsReused) {
  auto m = publish();
  ASSERT_TRUE(sync(m));
  // Removing the game folder takes the marker with it, so the next sync is a full install again,
  // but the archive in the cache survives. The second event is then the unpacking at 60, without
  // the download at 5 in between.
  fs::remove_all(game);
  app.clear();
  ASSERT_TRUE(sync(m));
  expect_release_installed();
  EXPECT_EQ(host.requests_for("/client-bundle.7z"), 1u);
  EXPECT_EQ(stages(app).at(1), (Stage{"bundle", 60, "Распаковываю клиент…"}));
}

TEST_F(SyncTest, AnArchiveWithAnotherDigestChangesNothing) {
  auto m = publish();
  // The manifest still carries the digest of the real bundle, so the replaced body arrives whole
  // and fails the comparison afterwards.
  host.put("/client-bundle.7z", "not the published bundle");
  auto r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "bundle hash mismatch: expected " + m.bundle.hash + ", got " +
                                test::sha256_hex("not the published bundle"));
  EXPECT_EQ(r.error().download_kind, net::DownloadFailure::Kind::mismatch);
  EXPECT_FALSE(fs::exists(cache / "client-bundle.part"));
  EXPECT_FALSE(fs::exists(cache / "extract-tmp"));
  // `is_empty` throws for a path that does not exist, so this also shows that the sync creates the
  // game folder even when the bundle is then refused.
  EXPECT_TRUE(fs::is_empty(game));
}

TEST_F(SyncTest, ABundleWithARefusedEntryInstallsNothing) {
  auto m = publish();
  fs::path evil = work / "evil.7z";
  test::write_archive(
      evil, test::ArchiveKind::seven_zip,
      {ArchiveEntry::file("client/l2.exe", "x"), ArchiveEntry::symlink("client/system", "/etc")});
  std::string bytes = test::read_file(evil);
  // Digest and size are made to fit the prepared archive, so it passes the download check and the
  // refusal has to come from the unpacking. An ordinary file stands before the link: its being
  // acceptable must not bring it into the game folder.
  m.bundle.hash = test::sha256_hex(bytes);
  m.bundle.size = bytes.size();
  host.put("/client-bundle.7z", bytes);
  auto r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "refused archive entry `client/system`: symbolic link");
  EXPECT_EQ(r.error().archive_kind, archive::ExtractFailure::refused_entry);
  EXPECT_TRUE(fs::is_empty(game));
}

TEST_F(SyncTest, ABundleThatUnpacksPastItsDeclaredSizeInstallsNothing) {
  // 8 MiB of zeros pack into less than 64 KiB, so neither the size of the download nor its digest
  // gives the excess away. The declared size is lowered to 1 MiB after publishing, which leaves
  // both of those correct; the limit has to act on what comes out of the archive.
  release.files["system/data/zeros.dat"] = std::string(8 << 20, '\0');
  auto m = publish();
  ASSERT_LT(m.bundle.size, 64u * 1024);
  m.bundle.uncompressed_size = 1 << 20;
  auto r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, archive::limit_exceeded_text(1 << 20));
  EXPECT_EQ(r.error().archive_kind, archive::ExtractFailure::over_limit);
  EXPECT_FALSE(fs::exists(cache / "extract-tmp"));
  EXPECT_TRUE(fs::is_empty(game));
}

// The client bundle is unpacked within its kind's bounds whatever the manifest declares: a
// size of 0 (not filled in) takes the bound, so that a small archive cannot fill the disk, and
// the failure then names the bound rather than a declared size.
TEST(BundleUnpackOptions, TheDeclaredSizeWithinTheBundlesBounds) {
  struct Case {
    std::uint64_t declared;
    std::uint64_t max_bytes;
    bool declared_limit;
  };
  // The flag says whether the limit in force is the manifest's own figure. A declared size equal
  // to the bound still counts as declared; one byte more falls back to the bound and clears the
  // flag.
  const Case cases[] = {
      {0, client_bundle_unpack.bytes, false},
      {5'000'000'000, 5'000'000'000, true},
      {client_bundle_unpack.bytes, client_bundle_unpack.bytes, true},
      {client_bundle_unpack.bytes + 1, client_bundle_unpack.bytes, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    formats::L2Bundle bundle;
    bundle.uncompressed_size = c.declared;
    const archive::ExtractOptions options = bundle_unpack_options(bundle);
    EXPECT_EQ(options.max_bytes, c.max_bytes);
    EXPECT_EQ(options.max_bytes_declared, c.declared_limit);
    EXPECT_EQ(options.max_entries, client_bundle_unpack.entries);
  }
}

TEST_F(SyncTest, ANewVersionChecksEveryDigestAndRepairsDamagedFiles) {
  auto m = publish();
  ASSERT_TRUE(sync(m));
  test::write_file(game / "system" / "L2.ini", "bad");  // same size, other content
  release.version = "1.0.1";
  m = publish();
  app.clear();
  ASSERT_TRUE(sync(m));
  EXPECT_EQ(test::read_file(game / "system" / "L2.ini"), "ini");
  EXPECT_EQ(test::read_file(game / ".omra-version"), "1.0.1");
  // Files are listed in path order: l2.exe, system/L2.ini, system/data/a.dat, system/Звук.dat.
  EXPECT_EQ(stages(app), (std::vector<Stage>{
                             {"client", 2, "Обновление до 1.0.1 — проверяю файлы…"},
                             {"client", 1.0f / 4.0f * 85.0f + 5.0f, "Докачиваю system/L2.ini"},
                             {"client", 95, "Клиент готов"},
                         }));
}

TEST_F(SyncTest, TheQuickCheckLooksAtSizesOnly) {
  auto m = publish();
  ASSERT_TRUE(sync(m));
  // "bad" is three bytes like "ini", so it passes the size check and stays. "звук" takes eight
  // bytes in UTF-8 against five for "short", so that file is fetched again.
  test::write_file(game / "system" / "L2.ini", "bad");
  test::write_file(game / text::path_from_utf8("system/Звук.dat"), "short");
  auto r = sync(m);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(test::read_file(game / "system" / "L2.ini"), "bad");
  EXPECT_EQ(test::read_file(game / text::path_from_utf8("system/Звук.dat")), "звук");
}

TEST_F(SyncTest, AFailedDownloadStopsTheSyncAndKeepsTheOldMarker) {
  auto m = publish();
  ASSERT_TRUE(sync(m));
  test::write_file(game / "system" / "L2.ini", "bad");
  test::write_file(game / text::path_from_utf8("system/Звук.dat"), "bad");
  release.version = "2.0.0";
  m = publish();
  // The host's copy no longer fits the manifest. The damaged file must stay as it was, since a
  // download takes its place only once its digest is right, and the marker must stay at 1.0.0:
  // writing 2.0.0 would let the next sync settle for sizes, which "bad" passes.
  host.put("/files/system/L2.ini", "tampered");
  auto r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("hash mismatch for " + (game / "system" / "L2.ini").string(), 0),
            0u);
  EXPECT_EQ(r.error().download_kind, net::DownloadFailure::Kind::mismatch);
  EXPECT_EQ(test::read_file(game / "system" / "L2.ini"), "bad");
  EXPECT_EQ(test::read_file(game / ".omra-version"), "1.0.0");

  m.files_base_url.clear();
  r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, empty_files_base_url_text);
}

// A file the host does not have and one it never sends show the HTTP client's texts as
// before, and the caller can still tell the two failures apart.
TEST_F(SyncTest, AMissingFileAndAStalledOneKeepTheirKinds) {
  auto m = publish();
  ASSERT_TRUE(sync(m));
  release.version = "2.0.0";
  m = publish();
  test::write_file(game / "system" / "L2.ini", "bad");
  const std::string url = host.url("/files/system/L2.ini");

  FakeResponse missing;
  missing.status = 404;
  missing.body = "not here";
  host.put("/files/system/L2.ini", missing);
  auto r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "HTTP status client error (404 Not Found) for url (" + url + ")");
  EXPECT_EQ(r.error().http_kind, net::ErrorKind::status);
  EXPECT_EQ(r.error().status, std::uint16_t{404});
  // The two kinds answer different questions: `download_kind` tells a broken transfer from a wrong
  // digest, `http_kind` tells how the transfer broke. The 404 also carries its status code, which
  // the timeout below cannot have.
  EXPECT_EQ(r.error().download_kind, net::DownloadFailure::Kind::transfer);

  FakeResponse stalled;
  stalled.shape = FakeResponse::Shape::stall;
  host.put("/files/system/L2.ini", stalled);
  // The stalled host would keep a patient client waiting, so this one gives up after 300 ms in
  // total. The context is built by hand because `sync` uses the fixture's client.
  net::ClientOptions options;
  options.total_timeout = std::chrono::milliseconds(300);
  net::Client impatient{options};
  SyncContext context{app, impatient, blocking, {}, 2};
  r = sync_l2_client(context, game, cache, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "operation timed out for url (" + url + ")");
  EXPECT_EQ(r.error().http_kind, net::ErrorKind::timed_out);
  EXPECT_FALSE(r.error().status);

  // A failure outside the HTTP client carries no kind.
  m.files_base_url.clear();
  r = sync(m);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().http_kind);
  EXPECT_FALSE(r.error().download_kind);
  EXPECT_FALSE(r.error().archive_kind);
  EXPECT_FALSE(r.error().aborted());
}

// The flag flips as the unpacking is announced, after the archive is in the cache: the
// unpacking itself must see it.
TEST_F(SyncTest, AnAbortEndsTheUnpackingOfTheBundle) {
  auto m = publish();
  runtime::AbortFlag flag;
  net::AbortToken token(flag);
  app.on_event([&](const test::RecordedEvent& e) {
    if (e.payload.find("Распаковываю клиент") != std::string::npos) flag.abort();
  });
  SyncContext context{app, client, blocking, {}, 2, &token};
  auto r = sync_l2_client(context, game, cache, m);
  // The handler refers to `flag`, a local of this test, while `app` belongs to the fixture and
  // outlives it, so the handler is taken off before the flag goes away.
  app.on_event(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, archive::aborted_text());
  EXPECT_EQ(r.error().archive_kind, archive::ExtractFailure::aborted);
  EXPECT_TRUE(r.error().aborted());
  // The archive was verified before the abort and stays, so a later sync need not download it
  // again. Without a marker or any installed file, that sync starts the install over.
  EXPECT_TRUE(fs::exists(cache / "client-bundle.7z"));
  EXPECT_FALSE(fs::exists(game / "l2.exe"));
  EXPECT_FALSE(read_version_marker(game));
}

// Shutting down while the host sends nothing ends the sync at once, whether it waits for the
// bundle of a fresh install or for one file of an update, and no partial file is left.
TEST_F(SyncTest, AnAbortEndsAStalledDownloadAtOnce) {
  struct Case {
    std::string name;
    std::string host_path;
    bool installed_before;
    fs::path partial;
  };
  const std::vector<Case> cases = {
      {"bundle", "/client-bundle.7z", false, cache / "client-bundle.part"},
      {"file", "/files/system/L2.ini", true, game / "system" / "L2.part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing. An archive left in the cache would spare the bundle download
    // that the first case stalls, and the file case leaves the release at 2.0.0.
    fs::remove_all(game);
    fs::remove_all(cache);
    release.version = "1.0.0";
    host.remove(c.host_path);
    auto m = publish();
    if (c.installed_before) {
      ASSERT_TRUE(sync(m));
      test::write_file(game / "system" / "L2.ini", "bad");
      release.version = "2.0.0";
      m = publish();
    }
    FakeResponse stalled;
    stalled.shape = FakeResponse::Shape::stall_after_head;
    stalled.body = std::string(1000, 'x');
    // Put in place after the first install of the file case, and after `publish`, which serves the
    // real content.
    host.put(c.host_path, stalled);

    runtime::AbortFlag flag;
    net::AbortToken token(flag);
    SyncContext context{app, client, blocking, {}, 2, &token};
    // Aborted once the host has the stalled request, so the abort meets a transfer under way.
    const std::size_t seen = host.requests_for(c.host_path);
    std::thread stopper([&] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // The wait is bounded, so if the request does not come the flag is still raised and `join`
      // cannot hang on this loop.
      while (host.requests_for(c.host_path) == seen && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      flag.abort();
    });
    auto started = std::chrono::steady_clock::now();
    auto r = sync_l2_client(context, game, cache, m);
    auto took = std::chrono::steady_clock::now() - started;
    // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole program.
    stopper.join();

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "request aborted for url (" + host.url(c.host_path) + ")");
    EXPECT_EQ(r.error().http_kind, net::ErrorKind::aborted);
    // Counts from before the sync starts, so it covers the checks ahead of the request as well as
    // the abort itself.
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(c.partial));
    EXPECT_EQ(read_version_marker(game),
              c.installed_before ? std::optional<std::string>("1.0.0") : std::nullopt);
    host.remove(c.host_path);
  }
}

TEST_F(SyncTest, HalfTheFilesPresentMeansNoFullInstall) {
  release.files = {{"a", "1"}, {"b", "2"}};
  release.seed_files.clear();
  auto m = publish();
  fs::create_directories(game);
  // One of the two listed files is there and the folder has no marker. Half is enough to count as
  // an existing install, so `b` is fetched by itself and the bundle is left alone.
  test::write_file(game / "a", "1");
  ASSERT_TRUE(sync(m));
  EXPECT_EQ(host.requests_for("/client-bundle.7z"), 0u);
  EXPECT_EQ(test::read_file(game / "b"), "2");
}

TEST_F(SyncTest, ProgressOfTheFullCheckFollowsTheListOrder) {
  formats::L2Manifest m;
  m.version = "9";
  // The two slashes at the end must not reach the requests, which are expected as /files/f0 and so
  // on.
  m.files_base_url = host.url("/files//");
  fs::create_directories(game);
  for (int i = 0; i < 1000; ++i) {
    std::string path = "f" + std::to_string(i);
    std::string content = "content " + std::to_string(i);
    host.put("/files/" + path, content);
    test::write_file(game / path, i == 0 || i == 150 || i == 400 ? "damaged" : content);
    m.files.push_back({path, test::sha256_hex(content), content.size()});
  }
  ASSERT_TRUE(sync(m));
  // Downloads use index / 1000 * 85 + 5, so f0 gives 5, f150 gives 17.75 and f400 gives 39. The
  // check at 400 shows 3.2, so the bar may step back between a download and a check. Files may be
  // hashed ahead, but the events keep to the list order.
  EXPECT_EQ(stages(app), (std::vector<Stage>{
                             {"client", 2, "Проверка 0/1000"},
                             {"client", 5, "Докачиваю f0"},
                             {"client", 17.75f, "Докачиваю f150"},
                             {"client", 3.2f, "Проверка 400/1000"},
                             {"client", 39, "Докачиваю f400"},
                             {"client", 95, "Клиент готов"},
                         }));
  EXPECT_EQ(host.requested(),
            (std::vector<std::string>{"/files/f0", "/files/f150", "/files/f400"}));
}

TEST_F(SyncTest, AFileTheWalkReplacedIsHashedAgain) {
  // Two entries for one file: the second is checked against what the first download put
  // there, not against what the helpers read before it.
  formats::L2Manifest m;
  m.version = "1";
  m.files_base_url = host.url("/files");
  fs::create_directories(game);
  // "old" and "new" have the same length, so the digest alone tells them apart. If the second
  // entry used the digest read before the download, it would ask the host a second time.
  test::write_file(game / "x", "old");
  host.put("/files/x", "new");
  m.files = {{"x", test::sha256_hex("new"), 3}, {"x", test::sha256_hex("new"), 3}};
  ASSERT_TRUE(sync(m));
  EXPECT_EQ(host.requests_for("/files/x"), 1u);
}

TEST(HashAhead, GivesEveryOutcomeInAnyOrderWithOrWithoutHelpers) {
  test::ScratchFolder dir{"omra-l2-ahead"};
  std::vector<fs::path> paths;
  for (int i = 0; i < 50; ++i) {
    paths.push_back(dir / ("f" + std::to_string(i)));
    // Each file is one byte longer than the one before, so an outcome handed out for the wrong
    // index shows up as another digest. f7 becomes a folder below: it exists but cannot be hashed,
    // which is an error and not a missing file.
    if (i != 7) test::write_file(paths.back(), std::string(1000 + i, 'x'));
  }
  fs::create_directories(dir / "f7");
  runtime::TaskPool pool;
  runtime::TaskPool closed;
  // A pool that has shut down takes no more work, so with it `get` has to arrive at the same
  // outcomes without helpers.
  closed.shutdown(std::chrono::milliseconds(100));
  for (auto* blocking : {&pool, &closed}) {
    HashAhead ahead(*blocking, paths, 4);
    // Starts with the last file and leaves most outcomes uncollected, so `HashAhead` is also
    // destroyed with results nobody asked for.
    for (int i : {49, 0, 7, 25, 1}) {
      auto got = ahead.get(i);
      if (i == 7) {
        EXPECT_EQ(got.kind, HashOutcome::Kind::error);
        continue;
      }
      EXPECT_EQ(got.kind, HashOutcome::Kind::digest);
      EXPECT_EQ(got.text, test::sha256_hex(std::string(1000 + i, 'x')));
    }
  }
  HashAhead missing(pool, {dir / "none"}, 1);
  EXPECT_EQ(missing.get(0).kind, HashOutcome::Kind::missing);
}

TEST(MoveBundleRoot, ReplacesTopLevelEntriesButNeverTheLaunchersOwn) {
  test::ScratchFolder dir{"omra-l2-move"};
  fs::path src = dir / "extract-tmp" / "client", dest = dir / "game";
  fs::create_directories(src / "system");
  fs::create_directories(src / "omra");
  test::write_file(src / "system" / "new.dat", "new");
  test::write_file(src / "omra" / "settings.json", "{}");
  test::write_file(src / "omra-launcher", "not the launcher");
  test::write_file(src / "l2.exe", "exe");
  fs::create_directories(dest / "system");
  fs::create_directories(dest / "omra" / "cache");
  test::write_file(dest / "system" / "old.dat", "old");
  test::write_file(dest / "omra" / "profile.json", "profile");
  test::write_file(dest / "omra-launcher", "launcher");
  test::write_file(dest / "keep.txt", "mine");

  // Entries are replaced whole at the top level, not merged: `system` loses old.dat because the
  // bundle has a `system` of its own, while keep.txt stays because the bundle has no entry of that
  // name. The two protected paths are skipped entirely, so not even settings.json, which the
  // launcher's folder lacks, is added to it.
  ASSERT_TRUE(move_bundle_root(src, dest, {dest / "omra", dest / "omra-launcher"}));
  EXPECT_EQ(test::read_file(dest / "system" / "new.dat"), "new");
  EXPECT_FALSE(fs::exists(dest / "system" / "old.dat"));
  EXPECT_EQ(test::read_file(dest / "l2.exe"), "exe");
  EXPECT_EQ(test::read_file(dest / "keep.txt"), "mine");
  EXPECT_EQ(test::read_file(dest / "omra" / "profile.json"), "profile");
  EXPECT_FALSE(fs::exists(dest / "omra" / "settings.json"));
  EXPECT_EQ(test::read_file(dest / "omra-launcher"), "launcher");

  auto missing = move_bundle_root(dir / "extract-tmp" / "nothing", dest, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "bundle root not found after extract: " + (dir / "extract-tmp" / "nothing").string());
}

TEST(BundleBar, UpdatesAfterMoreThanFourMebibytes) {
  BundleBar bar;
  bar.total = 3499999999;
  // The step has to be exceeded, not just reached: 4194304 bytes are not enough, 4194305 are.
  EXPECT_FALSE(bar.due(4u * 1024 * 1024));
  EXPECT_TRUE(bar.due(4u * 1024 * 1024 + 1));
  // The text counts megabytes of 1,000,000 bytes and rounds to the nearest, so 4194305 shows as 4
  // and 3499999999 as 3500, unlike the step above, which is in units of 1024 * 1024.
  EXPECT_EQ(BundleBar::message(4194305, 3499999999), "4 / 3500 МБ");
  EXPECT_EQ(BundleBar::message(2500000, 1), "2 / 0 МБ");  // 2.5 rounds to even
  EXPECT_EQ(BundleBar::message(3500000, 1), "4 / 0 МБ");
  EXPECT_FLOAT_EQ(BundleBar::percent(50, 200), 25.0f);
  // The start message cuts the fraction off instead of rounding, so the same size reads 3499 here
  // and 3500 in the bar.
  EXPECT_EQ(bundle_start_message(3499999999), "Полная установка: 3499 МБ");
  EXPECT_EQ(bundle_start_message(0), "Полная установка: 0 МБ");
}

}  // namespace
}  // namespace omra::l2
