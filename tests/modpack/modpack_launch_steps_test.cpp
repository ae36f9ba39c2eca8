/*
 * Runs the steps of a game launch against a fake site in this process: finding or downloading
 * Java, unpacking the loader bundle, fetching version files, libraries and assets, and carrying
 * the game's connection over TLS. The fixture publishes a complete site; a test then typically
 * replaces a served answer and calls a step. The loader step comes before the version files, and
 * those before libraries and assets, because later steps read what earlier ones left on disk.
 * Failures are compared by text and often by the kind fields beneath it, which the full command
 * has to pass on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "archive/extract_result.hpp"
#include "modpack/game_files.hpp"
#include "modpack/java_runtime.hpp"
#include "modpack/mc_tunnel.hpp"
#include "modpack/modpack_files.hpp"
#include "modpack/modpack_launch.hpp"
#include "modpack_world.hpp"
#include "net/http_error.hpp"
#include "net/shared_clients.hpp"
#include "runtime/runtime.hpp"
#include "shell/folders.hpp"
#include "support/recording_app_handle.hpp"
#include "support/tls_test_server.hpp"
#include "tunnel/tls_relay.hpp"

namespace omra::modpack {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

// The loader bundle is never stored: the cache folder is not even made for it.
bool nothing_in(const fs::path& folder) { return !fs::exists(folder) || fs::is_empty(folder); }

// The probe starts the file as a program, so it needs the execute bits; the parent folders are
// made first because the tests pass paths in folders that do not exist yet.
void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  test::write_file(path, body);
  ::chmod(path.c_str(), 0755);
}

TEST(JavaProbe, ReadsTheVersionAndIsBoundedInTime) {
  test::ScratchFolder dir{"omra-java-probe"};
  write_script(dir / "21" / "java", test::java_standin_script(21));
  write_script(dir / "17" / "java", test::java_standin_script(17));
  // With exec the sleep takes the place of the shell, so stopping that one process ends the wait.
  write_script(dir / "hang" / "java", "#!/bin/sh\nexec sleep 60\n");
  EXPECT_TRUE(java_version_matches(dir / "21" / "java", 21));
  EXPECT_FALSE(java_version_matches(dir / "17" / "java", 21));
  // A folder and a path with nothing there both answer false, just like a runtime of another
  // version.
  EXPECT_FALSE(java_version_matches(dir.path(), 21));
  EXPECT_FALSE(java_version_matches(dir / "none", 21));
  auto start = std::chrono::steady_clock::now();
  // The limit is 300 ms; the five seconds below leave room for a slow machine and are still far
  // from the script's sixty.
  EXPECT_FALSE(java_version_matches(dir / "hang" / "java", 21, std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Holds one site, one recording app and the game and cache paths for a test. The contexts are
// built anew by files() and java() at each call, so a test may change the bounds in one without
// touching the next.
class LaunchStepsTest : public ::testing::Test {
 protected:
  // The manifest is parsed once here and does not follow later calls of publish; a test that needs
  // a different one changes a copy.
  void SetUp() override {
    world.mods = {{"a.jar", "A"}};
    world.publish();
    manifest = *formats::deserialize_manifest(world.manifest_text());
  }
  // The platform is fixed to linux, so the steps choose the same files wherever the test runs.
  GameFilesContext files() {
    auto c = world.config();
    return GameFilesContext{app,    client, blocking, Mirror::of(c), c.prebaked_bundles_url(),
                            "linux"};
  }
  // The loader step's own log lines, without the progress lines.
  std::vector<std::string> loader_lines() const {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("mc-log")) {
      // The payload is a JSON string, so it is parsed before the prefix is looked at; the raw text
      // would begin with a quotation mark.
      std::string line = json::parse_value(e.payload)->as_string();
      if (line.starts_with("[neoforge]")) out.push_back(std::move(line));
    }
    return out;
  }
  // The lookup answers with nothing for every name, so no setting of the machine can get into the
  // step through it.
  JavaContext java() {
    return JavaContext{app, client, blocking,
                       [](const char*) { return std::optional<std::string>(); },
                       std::chrono::seconds(10)};
  }

  // Declared first because world, game and cache are built from its path. The last two are only
  // names at this point; the folders appear when a step or a test makes them.
  test::ScratchFolder work{"omra-modpack-steps"};
  test::ModpackWorld world{work.path()};
  test::RecordingAppHandle app{{"main"}};
  net::Client client{net::ClientOptions{}};
  runtime::TaskPool blocking;
  formats::Manifest manifest;
  fs::path game = work / "game";
  fs::path cache = work / "cache";
};

TEST_F(LaunchStepsTest, JavaIsDownloadedCheckedAndUnpackedOrRefused) {
  auto got = ensure_java(java(), game, cache, manifest.java);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, game / "jre" / "bin" / "java");

  struct Case {
    std::string label;
    std::function<void(formats::JavaSpec&)> change;
    std::string error_start;
  };
  const Case cases[] = {
      {"no url", [](formats::JavaSpec& j) { j.url_linux.clear(); },
       "Java 22 не найдена и нет URL для скачивания. Установи Adoptium JRE 22 вручную."},
      {"no digest", [](formats::JavaSpec& j) { j.sha256_linux.clear(); },
       "the manifest gives no SHA-256 for the Java runtime"},
      {"wrong digest", [](formats::JavaSpec& j) { j.sha256_linux = std::string(64, 'a'); },
       "JRE hash mismatch: expected " + std::string(64, 'a') + ", got "},
      {"a zip archive",
       [&](formats::JavaSpec& j) {
         // The length is given because the bytes include a zero, where a plain C string would end.
         // The digest matches these ten bytes, so the refusal comes from the format check, which
         // prints the first six of them.
         world.put("/jre/jre.zip", std::string("PK\x03\x04\x14\x00rest", 10));
         j.url_linux = world.url("/jre/jre.zip");
         j.sha256_linux = test::sha256_of(std::string("PK\x03\x04\x14\x00rest", 10));
       },
       "Java runtime archive from " + world.url("/jre/jre.zip") +
           " is neither xz nor gzip: [50, 4b, 03, 04, 14, 00]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto spec = manifest.java;
    spec.major = 22;  // the unpacked runtime reports 21, so nothing on disk fits
    c.change(spec);
    auto r = ensure_java(java(), game, cache, spec);
    ASSERT_FALSE(r);
    // rfind from position 0 can match only at the start, which makes this a prefix test; the tail,
    // such as the digest that was received, is left open.
    EXPECT_EQ(r.error().text.rfind(c.error_start, 0), 0u) << r.error();
  }
}

// A digest mismatch leaves no runtime archive in the cache folder, not even an older one an
// earlier run kept there.
TEST_F(LaunchStepsTest, AJavaDigestMismatchRemovesTheArchiveAlsoAnOlderOne) {
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "an older archive in place" : "none before");
    // Both rounds start without a cache folder, so the second one holds just the archive written
    // below.
    fs::remove_all(cache);
    if (older) {
      fs::create_directories(cache);
      test::write_file(cache / "jre.tar.xz", "an earlier download");
    }
    auto spec = manifest.java;
    // Well formed but fitting nothing, so the step downloads the archive and gets as far as
    // comparing.
    spec.sha256_linux = std::string(64, 'a');
    auto r = ensure_java(java(), game, cache, spec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind("JRE hash mismatch: expected " + spec.sha256_linux, 0), 0u)
        << r.error();
    EXPECT_TRUE(nothing_in(cache));
    EXPECT_FALSE(fs::exists(game / "jre"));
  }
}

// The runtime and the loader bundle declare no unpacked size: each is held to its kind's
// bounds in bytes and in entries, and past either nothing it unpacked stays.
TEST_F(LaunchStepsTest, TheRuntimeAndTheLoaderBundleAreHeldToTheirKindsBounds) {
  const std::string version_file = "versions/neoforge-21.1.1/neoforge-21.1.1.json";
  struct Case {
    std::string label;
    bool runtime;
    // The largest number of unpacked bytes, then the largest number of entries.
    archive::UnpackBounds bounds;
    std::string error;  // empty: unpacks
  };
  // The entry bounds sit right on the edge: the runtime passes with 3 and fails with 2, and the
  // loader bundle, whose skipped entry counts too, passes with 4 and fails with 3. In a failing
  // row the other bound is left roomy, so the failure has one cause.
  const Case cases[] = {
      {"runtime, bytes", true, {10, 100}, archive::bound_exceeded_text(10)},
      {"runtime, entries", true, {1 << 20, 2}, archive::entry_limit_text(2)},
      {"runtime within both", true, {1 << 20, 3}, ""},
      {"loader bundle, bytes",
       false,
       {10, 100},
       "tar unpack_in: " + archive::bound_exceeded_text(10)},
      {"loader bundle, entries",
       false,
       {1 << 20, 3},
       "tar unpack_in: " + archive::entry_limit_text(3)},
      {"loader bundle within both", false, {1 << 20, 4}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A runtime or loader left by the row before would be taken as present, and nothing would be
    // unpacked.
    fs::remove_all(game);
    fs::remove_all(cache);
    // Starts out as success; the Java branch copies only an error into it, because its own result
    // is a path.
    std::expected<void, ModpackError> r;
    if (c.runtime) {
      JavaContext context = java();
      context.unpack = c.bounds;
      auto got = ensure_java(context, game, cache, manifest.java);
      if (!got) r = std::unexpected(got.error());
    } else {
      GameFilesContext context = files();
      context.loader_unpack = c.bounds;
      r = ensure_loader(context, game, manifest);
    }
    const fs::path made = c.runtime ? game / "jre" : game / "versions";
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(fs::exists(c.runtime ? game / "jre" / "bin" / "java" : game / version_file));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Both bounds give the same kind; only the text tells bytes from entries.
    EXPECT_EQ(r.error().archive_kind, archive::ExtractFailure::over_limit);
    EXPECT_FALSE(fs::exists(made));
  }
}

// The loader bundle is never stored: a transfer that breaks off leaves nothing behind.
TEST_F(LaunchStepsTest, ABrokenLoaderBundleTransferLeavesNothingBehind) {
  const std::string bundle_path = "/mirror/prebaked/neoforge-21.1.1-prebaked.tar.xz";
  const std::string bundle = test::read_file(work / "prebaked.tar.xz");
  // The body is the real bundle, so the early end is the only thing wrong with the answer.
  FakeResponse cut = FakeResponse::text(200, bundle);
  cut.shape = FakeResponse::Shape::cut_body;
  cut.cut_after = bundle.size() / 2;
  world.put(bundle_path, cut);
  auto r = ensure_loader(files(), game, manifest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text.rfind("NeoForge bundle download failed: error reading response body", 0),
            0u)
      << r.error();
  // The step puts its own words in front of the text, but the kind of the network failure comes
  // through unchanged.
  EXPECT_EQ(r.error().http_kind, net::ErrorKind::body);
  EXPECT_TRUE(nothing_in(cache));
  EXPECT_FALSE(fs::exists(game / "versions"));
}

// A host that only trickles the runtime ends its download at the download client's minimum
// rate (its window shortened here), instead of holding the launch, and the channel's turn.
TEST_F(LaunchStepsTest, ATricklingRuntimeHostEndsTheDownload) {
  // Begins with the real download options, so the minimum of 1024 bytes per second is the one in
  // use and only the time over which it is measured changes.
  net::ClientOptions options = net::download_client_options();
  options.min_rate_window = std::chrono::seconds(2);
  net::Client trickling_client(options);
  FakeResponse trickle = FakeResponse::text(200, test::read_file(work / "jre.tar.xz"));
  trickle.shape = FakeResponse::Shape::slow;
  trickle.piece_interval = std::chrono::milliseconds(500);
  world.put("/jre/jre.tar.xz", trickle);
  // Built by hand because java() would pass the fixture's client, which does not have these
  // options.
  JavaContext context{app, trickling_client, blocking,
                      [](const char*) { return std::optional<std::string>(); },
                      std::chrono::seconds(10)};
  const auto began = std::chrono::steady_clock::now();
  auto r = ensure_java(context, game, cache, manifest.java);
  ASSERT_FALSE(r);
  // Two seconds are the window; the rest is room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(15));
  EXPECT_EQ(r.error(), "transfer too slow for url (" + world.url("/jre/jre.tar.xz") +
                           "): less than 1024 bytes per second for 2 s");
  EXPECT_EQ(r.error().http_kind, net::ErrorKind::timed_out);
  EXPECT_FALSE(fs::exists(cache / "jre.tar.xz"));
}

TEST_F(LaunchStepsTest, TheLoaderBundleIsCheckedAgainstItsSidecarByteForByte) {
  const std::string sidecar = "/mirror/prebaked/neoforge-21.1.1-prebaked.tar.xz.sha256";
  const std::string bundle = test::read_file(work / "prebaked.tar.xz");
  struct Case {
    std::string label;
    std::optional<FakeResponse> answer;
    std::string error_start;
  };
  std::string upper = test::sha256_of(bundle);
  // The cast to unsigned char is needed because toupper is undefined for a negative char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A digest too short to be one counts as missing, the same as a 404. One in capitals is read but
  // compared byte for byte, so it fails against the small letters of the computed digest.
  const Case cases[] = {
      {"no sidecar", FakeResponse::text(404, "no"), "NeoForge bundle SHA-256 missing ("},
      {"short digest", FakeResponse::text(200, "abc  file"), "NeoForge bundle SHA-256 missing ("},
      {"capitals", FakeResponse::text(200, upper + "\n"),
       "NeoForge bundle sha256 mismatch (expected " + upper + ", got " + test::sha256_of(bundle) +
           ")"},
  };
  const std::string bundle_path = "/mirror/prebaked/neoforge-21.1.1-prebaked.tar.xz";
  const std::string bundle_line = "[neoforge] bundle " + std::to_string(bundle.size()) + " bytes";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    world.put(sidecar, *c.answer);
    // Drops the lines of the row before, so loader_lines() shows this call alone.
    app.clear();
    const std::size_t fetched = world.requests_for(bundle_path);
    auto r = ensure_loader(files(), game, manifest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind(c.error_start, 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(game / "versions"));
    // The bundle came first, and its line was sent before the sidecar was asked.
    EXPECT_EQ(world.requests_for(bundle_path), fetched + 1);
    // The counts stay equal from row to row because one call asks once for the bundle and once for
    // its sidecar.
    EXPECT_EQ(world.requests_for(sidecar), world.requests_for(bundle_path));
    // The size line stands alone: nothing was unpacked, so no count of entries follows it.
    EXPECT_EQ(loader_lines(), std::vector<std::string>{bundle_line});
    EXPECT_TRUE(nothing_in(cache));
  }
  // A file name after the digest, as sha256sum writes it, is accepted.
  world.put(sidecar, test::sha256_of(bundle) + "  neoforge-21.1.1-prebaked.tar.xz\n");
  ASSERT_TRUE(ensure_loader(files(), game, manifest));
  EXPECT_TRUE(fs::exists(game / "versions" / "neoforge-21.1.1" / "neoforge-21.1.1.json"));
  EXPECT_FALSE(fs::exists(cache / "neoforge-21.1.1-prebaked.tar.xz"));

  // Present: no request at all, and a missing launcher_profiles.json stays missing.
  fs::remove(game / "launcher_profiles.json");
  // The loader found on disk ends the step before any download, which is also why the file removed
  // above is not written again.
  const std::size_t before = world.total_requests();
  ASSERT_TRUE(ensure_loader(files(), game, manifest));
  EXPECT_EQ(world.total_requests(), before);
  EXPECT_FALSE(fs::exists(game / "launcher_profiles.json"));
}

TEST_F(LaunchStepsTest, TheLoaderBundlesUnpackingNamesItsStageAndReadsNamesAsText) {
  const std::string bundle_path = "/mirror/prebaked/neoforge-21.1.1-prebaked.tar.xz";
  // Bundle and digest are replaced together, so the digest check passes whatever the bytes are and
  // a failure has to come from the unpacking.
  auto serve = [&](const std::string& bytes) {
    world.put(bundle_path, bytes);
    world.put(bundle_path + ".sha256", test::sha256_of(bytes) + "\n");
  };
  const std::string version_json = "versions/neoforge-21.1.1/neoforge-21.1.1.json";
  // The leading slash is dropped, which gives abs/root.txt; mods/../inside.txt comes down to
  // inside.txt; ../escaped.txt would leave the game folder and is skipped, yet the log counts it,
  // hence 4 entries.
  const std::vector<test::ArchiveEntry> entries = {
      test::ArchiveEntry::file(version_json, R"({"id":"neoforge-21.1.1"})"),
      test::ArchiveEntry::file("/abs/root.txt", "root"),
      test::ArchiveEntry::file("mods/../inside.txt", "inside"),
      test::ArchiveEntry::file("../escaped.txt", "out")};
  test::write_archive(work / "plain.tar", test::ArchiveKind::tar, entries);
  test::write_archive(work / "names.tar.xz", test::ArchiveKind::tar_xz, entries);
  const std::string packed = test::read_file(work / "names.tar.xz");

  // Names read as text stay inside and are written; only the one that climbs out is skipped.
  serve(packed);
  app.clear();
  ASSERT_TRUE(ensure_loader(files(), game, manifest));
  EXPECT_EQ(test::read_file(game / "abs" / "root.txt"), "root");
  EXPECT_EQ(test::read_file(game / "inside.txt"), "inside");
  // The dots are resolved in the name itself, so no mods folder is left behind on the way to
  // inside.txt.
  EXPECT_FALSE(fs::exists(game / "mods"));
  EXPECT_FALSE(fs::exists(work / "escaped.txt"));
  EXPECT_EQ(loader_lines(), (std::vector<std::string>{
                                "[neoforge] bundle " + std::to_string(packed.size()) + " bytes",
                                "[neoforge] extracted 4 entries"}));

  struct Case {
    std::string label;
    std::string bundle;
    std::string error_start;
    bool block_versions = false;  // a file where the bundle's folder must go
  };
  // The prefix tells the stage: "tar entry" for reading the archive, "tar unpack_in" for writing
  // an entry. A plain tar fails just as an HTML page does, since the bundle is expected to be xz.
  const Case cases[] = {
      {"no archive at all", "<html>moved</html>",
       "tar entry: Lzma library error: format not recognized"},
      {"a plain tar", test::read_file(work / "plain.tar"),
       "tar entry: Lzma library error: format not recognized"},
      {"cut off", packed.substr(0, packed.size() / 2), "tar entry: "},
      {"an entry that cannot be written", packed, "tar unpack_in: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The step would stop at a loader already in place, so each row begins with an empty game
    // folder. The folder is made again because the blocking file needs somewhere to go.
    fs::remove_all(game);
    fs::create_directories(game);
    if (c.block_versions) test::write_file(game / "versions", "in the way");
    serve(c.bundle);
    auto r = ensure_loader(files(), game, manifest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind(c.error_start, 0), 0u) << r.error();
    EXPECT_TRUE(r.error().archive_kind.has_value());
    // When a file stands in the place of versions, nothing can exist below it, and fs::exists
    // answers false for such a path instead of throwing.
    EXPECT_FALSE(fs::exists(game / version_json));
    EXPECT_TRUE(nothing_in(cache));
  }
}

TEST_F(LaunchStepsTest, WithoutADigestTheRuntimeIsDownloadedAndThenRefusedUnpacked) {
  auto spec = manifest.java;
  spec.sha256_linux.clear();
  // A game folder with no runtime in it, so the step has to download one.
  const fs::path fresh = work / "game-fresh";
  auto r = ensure_java(java(), fresh, cache, spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the manifest gives no SHA-256 for the Java runtime");
  auto progress = app.events_named("sync-progress");
  // The download message is the only one, because the step ends before it comes to the unpacking.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(json::parse_value(progress[0].payload)->find("message")->as_string(),
            "Скачиваю JRE 21 (~30 MB)…");
  EXPECT_EQ(world.requests_for("/jre/jre.tar.xz"), 1u);
  // The archive stays in the cache here, unlike after a digest mismatch, which removes it.
  EXPECT_EQ(test::read_file(cache / "jre.tar.xz"), test::read_file(work / "jre.tar.xz"));
  EXPECT_FALSE(fs::exists(fresh / "jre"));
}

// Each download of the launch against a body that never ends: the download stops at its
// kind's cap, the partial file never grows past it and is gone afterwards, and a step that
// fails on it ends with the cap in its text.
TEST_F(LaunchStepsTest, AnEndlessBodyStopsAtItsKindsCapAndLeavesNoPartialFile) {
  FakeResponse endless;
  endless.shape = FakeResponse::Shape::endless;
  endless.body = std::string(256 * 1024, 'x');
  // Leaves the assets without a declared size, so their download is held to asset_object_cap and
  // not to a smaller limit of its own.
  world.asset_sizes = false;
  const Config config = world.config();
  const Mirror mirror = Mirror::of(config);
  const std::string bundle_url = config.prebaked_bundles_url() + "/neoforge-21.1.1-prebaked.tar.xz";
  // Errors name the address after the mirror's rewrite, so the expected text has to be built from
  // that one.
  const std::string jar_url =
      mirror.rewrite("https://piston-data.mojang.com/v1/objects/client.jar");
  const std::string asset = world.assets.begin()->first;
  const fs::path asset_file = game / "assets" / "objects" / asset.substr(0, 2) / asset;
  const fs::path library = game / "libraries" / "org" / "maven" / "plain" / "3.0" / "plain-3.0.jar";

  // One row is one download: the path that is made endless, the step that asks for it, and the
  // traces to look for on disk.
  struct Case {
    std::string label;
    std::string served;
    fs::path partial;
    std::uint64_t cap;
    std::function<std::expected<void, ModpackError>()> step;
    std::string error;  // empty: the step goes on without the file
    fs::path missing;   // the file that is not there afterwards
    int steps_before;   // 1: the loader step, 2: the version files as well
  };
  // The first three rows end their step with an error. A library or an asset object that fails is
  // left out and the step still succeeds, so the last two rows look for the missing file instead.
  const Case cases[] = {
      {"Java runtime", "/jre/jre.tar.xz", cache / "jre.tar.part", runtime_download_cap,
       [&]() -> std::expected<void, ModpackError> {
         // ensure_java gives a path, while the table needs a plain success or error.
         auto got = ensure_java(java(), game, cache, manifest.java);
         if (!got) return std::unexpected(got.error());
         return {};
       },
       too_large_text(world.url("/jre/jre.tar.xz"), runtime_download_cap), cache / "jre.tar.xz", 0},
      {"loader bundle", "/mirror/prebaked/neoforge-21.1.1-prebaked.tar.xz",
       cache / "neoforge-21.1.1-prebaked.tar.part", loader_bundle_cap,
       [&] { return ensure_loader(files(), game, manifest); },
       "NeoForge bundle download failed: " + too_large_text(bundle_url, loader_bundle_cap),
       game / "versions" / "neoforge-21.1.1", 0},
      {"game jar without a size", "/mirror/data.test/v1/objects/client.jar",
       game / "versions" / "1.21.1" / "1.21.1.part", game_jar_cap,
       [&]() -> std::expected<void, ModpackError> {
         auto got = ensure_version_files(files(), game, manifest);
         if (!got) return std::unexpected(got.error());
         return {};
       },
       too_large_text(jar_url, game_jar_cap), game / "versions" / "1.21.1" / "1.21.1.jar", 1},
      {"library without a size", "/mirror/libraries.test/org/maven/plain/3.0/plain-3.0.jar",
       library.parent_path() / "plain-3.0.part", game_jar_cap,
       [&] {
         // Read when the step runs and not when the table is built, because the version file is
         // there only after ensure_version_files.
         auto vanilla =
             json::parse_value(test::read_file(game / "versions" / "1.21.1" / "1.21.1.json"));
         return ensure_libraries(files(), game / "libraries",
                                 library_entries(*vanilla, mirror, "linux"), "vanilla");
       },
       "", library, 2},
      {"asset object", "/mirror/resources.test/" + asset.substr(0, 2) + "/" + asset,
       asset_file.parent_path() / (asset + ".part"), asset_object_cap,
       [&] {
         auto vanilla =
             json::parse_value(test::read_file(game / "versions" / "1.21.1" / "1.21.1.json"));
         return ensure_assets(files(), game, *vanilla);
       },
       "", asset_file, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Serves everything whole again, which undoes the endless answer of the row before.
    world.publish();
    // The steps before it, with every file served whole.
    if (c.steps_before >= 1) ASSERT_TRUE(ensure_loader(files(), game, manifest));
    if (c.steps_before >= 2) ASSERT_TRUE(ensure_version_files(files(), game, manifest));
    world.put(c.served, endless);

    // Two threads use this flag at the same time, so it is atomic; peak is not, because the test
    // reads it only after the join.
    std::atomic<bool> done{false};
    std::uint64_t peak = 0;
    // No ASSERT may stand between here and the join: a failing one returns from the test, and
    // destroying a thread that is still joinable ends the program.
    std::thread sampler([&] {
      while (!done) {
        std::error_code ec;
        // The file is absent for part of the run, so the overload with an error code is used; the
        // other one would throw inside the thread.
        const auto size = fs::file_size(c.partial, ec);
        if (!ec) peak = std::max<std::uint64_t>(peak, size);
        // With one reading about every millisecond, peak is the largest size seen, which can be a
        // little less than the largest reached.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const auto began = std::chrono::steady_clock::now();
    auto r = c.step();
    const auto took = std::chrono::steady_clock::now() - began;
    done = true;
    sampler.join();
    std::printf("[cap] %s: error after %.2f s, partial file at most %.1f MiB (cap %.0f MiB)\n",
                c.label.c_str(), std::chrono::duration<double>(took).count(),
                static_cast<double>(peak) / 1048576.0, static_cast<double>(c.cap) / 1048576.0);
    EXPECT_LT(took, std::chrono::seconds(120));
    EXPECT_LE(peak, c.cap);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // The loader bundle is fetched into memory, the others into a partial file.
      EXPECT_TRUE(r.error().download_kind == net::DownloadFailure::Kind::too_large ||
                  r.error().http_kind == net::ErrorKind::body_too_large);
    }
    EXPECT_FALSE(fs::exists(c.partial));
    EXPECT_TRUE(nothing_in(cache));
    EXPECT_FALSE(fs::exists(c.missing));
    // Files left in place would let a later row's steps find their work already done.
    fs::remove_all(game);
    fs::remove_all(cache);
  }
}

TEST_F(LaunchStepsTest, AssetsArriveOnceAndAFailedObjectDoesNotStopTheLaunch) {
  ASSERT_TRUE(ensure_loader(files(), game, manifest));
  auto versions = ensure_version_files(files(), game, manifest);
  ASSERT_TRUE(versions) << versions.error();
  const std::string broken = world.assets.begin()->first;
  world.put("/mirror/resources.test/" + broken.substr(0, 2) + "/" + broken,
            FakeResponse::text(404, "x"));
  app.clear();
  // The step succeeds although one object is missing, and the check on mc-log below shows that no
  // log line tells of it.
  ASSERT_TRUE(ensure_assets(files(), game, versions->vanilla));
  std::vector<std::string> messages;
  for (const auto& e : app.events_named("sync-progress"))
    messages.push_back(json::parse_value(e.payload)->find("message")->as_string());
  EXPECT_EQ(messages.size(), 2u);  // done 1 and done 25 of 30
  EXPECT_TRUE(app.events_named("mc-log").empty());
  EXPECT_FALSE(fs::exists(game / "assets" / "objects" / broken.substr(0, 2) / broken));

  world.put("/mirror/resources.test/" + broken.substr(0, 2) + "/" + broken, world.assets[broken]);
  app.clear();
  ASSERT_TRUE(ensure_assets(files(), game, versions->vanilla));
  // The first pass made thirty requests, the failed one among them, and the second made one more
  // for the object still absent: 30 + 1 = 31.
  EXPECT_EQ(
      world.requests_starting("/mirror/" + world.config().mirrored_hosts.asset_resources + "/"),
      31u);
  app.clear();
  // In the third pass everything is there, and a single message takes the place of the counts.
  ASSERT_TRUE(ensure_assets(files(), game, versions->vanilla));
  auto last = app.events_named("sync-progress");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NE(last[0].payload.find("Ассеты уже в кеше"), std::string::npos);
}

// The whole command against the world, each row breaking one launch step: the command's error
// carries the step's text behind "launch: " and the kind of the failure below it.
TEST_F(LaunchStepsTest, AFailedLaunchStepReachesTheCommandWithItsKind) {
  using DownloadKind = net::DownloadFailure::Kind;
  const Config config = world.config();
  // The launch reports the mirrored address, so the expected text is built from the rewritten one.
  const std::string jar_url =
      Mirror::of(config).rewrite("https://piston-data.mojang.com/v1/objects/client.jar");
  const std::string sidecar_url =
      config.prebaked_bundles_url() + "/neoforge-21.1.1-prebaked.tar.xz.sha256";
  const std::string jar_path = "/mirror/data.test/v1/objects/client.jar";

  // A runtime archive cut off in the middle of a large file, published with its own digest:
  // it downloads and checks out, opens, and breaks off while it unpacks.
  const std::string jre = test::read_file(work / "jre.tar.xz");
  std::string noise(1024 * 1024, '\0');
  std::uint32_t seed = 1;
  // Fills the file with bytes that xz can hardly shrink, so that half of the archive ends inside
  // it. The sum wraps at 32 bits and the top byte is taken: seed 1 becomes 1015568748, whose top
  // byte is 60. The fixed seed gives the same bytes in each run.
  for (char& ch : noise) {
    seed = seed * 1664525u + 1013904223u;
    ch = static_cast<char>(seed >> 24);
  }
  test::write_archive(
      work / "big-jre.tar.xz", test::ArchiveKind::tar_xz,
      {test::ArchiveEntry::folder("jre/"), test::ArchiveEntry::file("jre/modules", noise),
       test::ArchiveEntry::file("jre/bin/java", test::java_standin_script(), 0755)});
  const std::string big_jre = test::read_file(work / "big-jre.tar.xz");
  const std::string cut_jre = big_jre.substr(0, big_jre.size() / 2);
  test::write_file(work / "cut-jre.tar.xz", cut_jre);
  // Unpacked once directly to learn the exact text the full launch has to report. The address is
  // the one the launch will use, in case the text carries it.
  auto cut_unpacked =
      unpack_jre_blocking(work / "cut-jre.tar.xz", work / "cut-jre", world.url("/jre/jre.tar.xz"));
  ASSERT_FALSE(cut_unpacked);
  // The manifest has to give the digest of the cut archive, or the launch would stop at the
  // mismatch and never unpack. The signature covers the text, so the changed text is signed again.
  auto publish_cut_jre = [&] {
    world.put("/jre/jre.tar.xz", cut_jre);
    std::string text = world.manifest_text();
    const std::string digest = test::sha256_of(jre);
    text.replace(text.find(digest), digest.size(), test::sha256_of(cut_jre));
    const std::string path = modpack_manifest_path(formats::Channel::stable);
    world.put(path, text);
    world.put(path + ".sig", world.key().sign(text));
  };
  // Every object stalls, so the asset pass cannot finish before the abort reaches it.
  auto stall_assets = [&] {
    FakeResponse stall;
    stall.shape = FakeResponse::Shape::stall;
    for (const auto& [hash, content] : world.assets)
      world.put("/mirror/resources.test/" + hash.substr(0, 2) + "/" + hash, stall);
  };

  // A field left as nullopt is a check too: the error must then carry no such kind or status.
  struct Case {
    std::string label;
    std::function<void()> change;
    std::string text;
    std::optional<net::ErrorKind> http_kind;
    std::optional<std::uint16_t> status;
    std::optional<DownloadKind> download_kind;
    std::optional<archive::ExtractFailure> archive_kind;
    bool aborted = false;
    bool abort_at_assets = false;
  };
  // A library whose download fails is only logged and the launch goes on; the game jar goes
  // through the same download to a path and ends the launch, so it stands for them here.
  const Case cases[] = {
      {"a status on the game jar", [&] { world.put(jar_path, FakeResponse::text(403, "no")); },
       "launch: " + net::status_error(403, jar_url)->text, net::ErrorKind::status, 403,
       DownloadKind::transfer, std::nullopt},
      {"the game jar past its declared size",
       [&] {
         // Set before publish so that the published files declare it. The declared four bytes
         // become the limit for the jar, in place of game_jar_cap.
         world.client_jar_size = 4;
         world.publish();
       },
       "launch: " + too_large_text(jar_url, 4), std::nullopt, std::nullopt, DownloadKind::too_large,
       std::nullopt},
      {"a status on the loader bundle's digest",
       [&] {
         world.put("/mirror/prebaked/neoforge-21.1.1-prebaked.tar.xz.sha256",
                   FakeResponse::text(404, "no"));
       },
       "launch: NeoForge bundle SHA-256 missing (" + sidecar_url +
           "): " + net::status_error(404, sidecar_url)->text,
       net::ErrorKind::status, 404, std::nullopt, std::nullopt},
      {"a damaged Java runtime archive", publish_cut_jre, "launch: " + cut_unpacked.error().text,
       std::nullopt, std::nullopt, std::nullopt, archive::ExtractFailure::damaged},
      {"an abort during the asset pass", stall_assets, "launch: aborted", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, true, true},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Takes back the four bytes of an earlier row; publish then restores the answers that the rows
    // replaced.
    world.client_jar_size.reset();
    world.publish();
    c.change();

    shell::FolderSources sources;
    sources.executable_path = [&]() -> std::expected<fs::path, std::string> {
      return work / "bin" / "launcher";
    };
    sources.roaming_dir = [] { return std::optional<fs::path>(); };
    // A new data folder for each row, so no launch finds the files of an earlier one and skips the
    // step that is meant to fail.
    sources.data_root = work / ("data-" + std::to_string(row++));
    const shell::Folders folders(sources);
    runtime::Runtime rt;
    McTunnels tunnels("");
    runtime::TurnGate gate;
    LaunchDeps deps{config,
                    folders,
                    rt,
                    client,
                    [] {
                      // The account and its ticket come from these two functions, so the launch
                      // sends no request for them.
                      return std::expected<SignedAccount, std::string>(SignedAccount{
                          "Steve", [] {
                            return std::expected<formats::LoginResponse, std::string>(
                                formats::LoginResponse{test::ModpackWorld::ticket, 300});
                          }});
                    },
                    tunnels,
                    gate,
                    [](const char*) { return std::optional<std::string>(); },
                    [] { return std::uint64_t{2048}; },
                    [] { return std::int64_t{1000}; }};
    const std::string assets_prefix = "/mirror/" + config.mirrored_hosts.asset_resources + "/";
    // Waits up to 1000 times 10 ms, about ten seconds, for the first asset request and then aborts
    // in either case, so the wait has an end even if no request comes. In the other rows it
    // returns at once.
    std::thread stopper([&] {
      if (!c.abort_at_assets) return;
      for (int i = 0; i < 1000 && world.requests_starting(assets_prefix) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      deps.abort.abort();
    });
    auto r = sync_and_launch(app, deps);
    // Joined before the ASSERT, which could otherwise leave the test with the thread still
    // joinable. The thread also uses deps and c, which end with this round of the loop.
    stopper.join();
    rt.shutdown(std::chrono::seconds(5));
    ASSERT_FALSE(r);
    const ModpackError& e = r.error();
    EXPECT_EQ(e, c.text);
    EXPECT_EQ(e.http_kind, c.http_kind);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.download_kind, c.download_kind);
    EXPECT_EQ(e.archive_kind, c.archive_kind);
    EXPECT_EQ(e.aborted(), c.aborted);
  }
}

TEST(McTunnel, CarriesBytesOverTlsCheckedAgainstTheVerifyName) {
  test::TestCertificateAuthority ca;
  test::TlsTestServer upstream(ca.issue("DNS:mc.test.example"));
  McTunnels tunnels(ca.certificate_pem());
  formats::TlsTunnel tls{"127.0.0.1", upstream.port(), "mc.test.example"};
  // Starting the same tunnel twice gives two working ports; the second call does not hand back the
  // first one.
  auto first = tunnels.start(tls);
  auto second = tunnels.start(tls);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  for (std::uint16_t port : {*first, *second}) {
    test::LoopbackClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.send("ping"));
    // Closing the sending side lets the exchange come to its end, which read_to_end below waits
    // for.
    client.shutdown_send();
    auto got = client.read_to_end();
    EXPECT_EQ(got.data, "ping");
  }
  // One name for each connection: the server is told the verify name and not the address.
  EXPECT_EQ(upstream.server_names(),
            (std::vector<std::string>{"mc.test.example", "mc.test.example"}));

  // A name the certificate is not for: the connection is closed, nothing is relayed.
  formats::TlsTunnel wrong{"127.0.0.1", upstream.port(), "other.example"};
  auto port = tunnels.start(wrong);
  // Starting succeeds even with the wrong name, since the server's certificate is seen only once a
  // client connects.
  ASSERT_TRUE(port);
  test::LoopbackClient client;
  ASSERT_TRUE(client.connect(*port));
  // The result is not checked, because the tunnel may already have closed the connection.
  client.send("ping");
  EXPECT_EQ(client.read_to_end().data, "");
  tunnels.stop_all();
}

// The same servers through the game's own tunnel: one that speaks first is heard at once,
// every byte of one that closes without a close_notify arrives, then a reset.
TEST(McTunnel, ServersThatSpeakFirstOrCutReachTheGameWhole) {
  test::TestCertificateAuthority ca;
  test::FaultyUpstreams upstreams(ca.issue("DNS:mc.test.example"));
  McTunnels tunnels(ca.certificate_pem());
  struct Case {
    const char* name;
    // Only a reference, so upstreams has to outlive the table.
    const test::TlsTestServer& upstream;
    // Chooses the helper and the number of runs: true expects the greeting to be heard first,
    // false expects the last bytes whole and then a reset.
    bool speaks_first;
  };
  const Case cases[] = {
      {"speaks first, TLSv1.2", upstreams.speaks_first_tls12, true},
      {"speaks first, TLSv1.3", upstreams.speaks_first_tls13, true},
      {"cuts, TLSv1.2", upstreams.cuts_tls12, false},
      {"cuts, TLSv1.3", upstreams.cuts_tls13, false},
  };
  for (const Case& c : cases) {
    auto port = tunnels.start({"127.0.0.1", c.upstream.port(), "mc.test.example"});
    ASSERT_TRUE(port) << port.error();
    // Repeated because the outcome can hang on timing between the handshake, the first bytes and
    // the close. Both helpers return an empty text when all went well, so a failure prints what
    // they returned next to the row and the run.
    for (int run = 0; run < (c.speaks_first ? 20 : 10); ++run)
      EXPECT_EQ(c.speaks_first
                    ? test::heard_first(*port, upstreams.greeting, std::chrono::seconds(3))
                    : test::got_all_then_reset(*port, upstreams.last_bytes),
                "")
          << c.name << ", run " << run;
  }
  tunnels.stop_all();
}

}  // namespace
}  // namespace omra::modpack
