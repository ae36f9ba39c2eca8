// `sync_and_launch` end to end, as a page would call it: the `invoke` harness runs the command
// through the real dispatcher against the fake launcher host and site of this process, and the
// stand-in Java records how the game was started.
#include <gtest/gtest.h>

#include <algorithm>

#include "formats/stored_records.hpp"
#include "modpack/game_options.hpp"
#include "modpack/java_command.hpp"
#include "modpack_world.hpp"
#include "support/harness_run.hpp"

namespace omra::modpack {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

// The answer and the events come on separate streams: out holds what a page would receive, the
// value on success or the error text on failure, while log_lines and progress are both cut out of
// err. The whole err is kept too, so a failed check can print it and a search can cover text
// outside the two lists.
struct InvokeRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> log_lines;  // mc-log payloads
  std::vector<std::string> progress;   // sync-progress messages
};

InvokeRun run_invoke(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  test::HarnessRun run = test::run_harness(OMRA_INVOKE_TOOL, args, env);
  return {run.exit_code, run.out, run.err, test::event_payloads(run.err, "mc-log"),
          test::event_payloads(run.err, "sync-progress", "message")};
}

// Matches a whole line, its "[mc] " or other prefix included, and says nothing about the line's
// position or how often it occurs.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A newline ends a line and does not open another: "a\nb\n" gives "a" and "b", and "a\n\nb" keeps
// the empty middle line. Text after the last newline counts as a line, and an empty text gives
// none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class InvokeModpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.mods = {{"a.jar", "mod a v1"}, {"b.jar", "mod b v1"}};
    world.publish();
    fs::create_directories(data);
    fs::create_directories(work / "home");
    // The stored "uuid-1" does not reach the command line: the launch passes the id computed from
    // the name instead.
    formats::Profile profile{"Steve", "uuid-1", "", "Aden", 1};
    test::write_file(data / "profile.json", formats::serialize_profile_pretty(profile));
    // The extra arguments have a leading space, a double space and a placeholder, so the launch
    // has to split them without empty arguments and fill in the player name: -Dextra=1 and
    // -Dx=Steve. The heap of 4096 shows up as both -Xms4096M and -Xmx4096M.
    test::write_file(data / "settings.json",
                     "{\n  \"channel\": \"stable\",\n  \"migrated_default_stable\": true,\n"
                     "  \"extra_jvm_args\": \" -Dextra=1  -Dx=${auth_player_name}\",\n"
                     "  \"wrapper_command\": \"\",\n  \"max_heap_mb\": 4096\n}");
  }

  // Each call starts a new process on the same data folder, so a later launch finds what an
  // earlier one left. HOME and XDG_DATA_HOME point into the scratch folder to keep the run out of
  // the real user's files.
  InvokeRun launch() {
    return run_invoke(
        {"--data-dir", data.string(), "--launcher-host", world.url(""), "--api-base", world.url(""),
         "--release-key", world.key().public_b64(), "--linger", "300", "sync_and_launch"},
        {"HOME=" + (work / "home").string(), "XDG_DATA_HOME=" + (work / "home").string(),
         "PATH=/usr/bin:/bin", "MC_STANDIN_LIFETIME=3", "NO_COLOR=1"});
  }

  // This has to stay first: members are initialised in the order they are declared, and world and
  // data take their path from it, and game from data.
  test::ScratchFolder work{"omra-modpack-invoke"};
  test::ModpackWorld world{work.path()};
  fs::path data = work / "data";
  fs::path game = data / "game";
};

TEST_F(InvokeModpackTest, AFreshFolderIsSyncedAndTheGameStartedWithTheExactCommandLine) {
  InvokeRun run = launch();
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "null\n");

  // The bundle brought both mods; none was fetched one by one.
  EXPECT_EQ(world.requests_for("/bundle/modpack.tar.xz"), 1u);
  EXPECT_EQ(world.requests_for("/mods/a.jar"), 0u);
  EXPECT_EQ(test::read_file(game / "mods" / "a.jar"), "mod a v1");
  EXPECT_EQ(test::read_file(game / "config" / "x.toml"), "key = 1\n");
  EXPECT_EQ(test::read_file(game / "resourcepacks" / "Pack.zip"), "zip bytes");
  // Pins the number of assets, since the loop below would pass without checking anything on an
  // empty map.
  EXPECT_EQ(world.assets.size(), 30u);
  for (const auto& [hash, content] : world.assets)
    EXPECT_EQ(test::read_file(game / "assets" / "objects" / hash.substr(0, 2) / hash), content);

  const std::string g = game.string();
  const std::string lib = g + "/libraries";
  // The order is part of the check: the two loader libraries come before those of the game's own
  // version file, joined by colons.
  const std::string cp = lib + "/net/neoforged/loader/1.0/loader-1.0.jar:" + lib +
                         "/net/neoforged/fancymodloader/2.0/fancymodloader-2.0.jar:" + lib +
                         "/com/example/lib/1.0/lib-1.0.jar:" + lib +
                         "/org/maven/plain/3.0/plain-3.0.jar";
  // Compared as a whole, so a missing, extra or moved argument fails. The user's own arguments
  // stand after the other JVM options and before the main class, because Java hands whatever
  // follows the main class to the game.
  const std::vector<std::string> expected = {"-Dloader.dir=" + lib,
                                             "-cp",
                                             cp,
                                             "-Dos.name.rule=linux",
                                             "-Djava.library.path=" + g + "/natives/1.21.1",
                                             "-Xms4096M",
                                             "-Xmx4096M",
                                             "-Dquill.ticket=TICKET-0123456789",
                                             "-Dmodpack.name=neoforge-21.1.1",
                                             "-Dextra=1",
                                             "-Dx=Steve",
                                             "cpw.mods.bootstraplauncher.BootstrapLauncher",
                                             "--launchTarget",
                                             "forgeclient",
                                             "--username",
                                             "Steve",
                                             "--version",
                                             "neoforge-21.1.1",
                                             "--gameDir",
                                             g,
                                             "--assetsDir",
                                             g + "/assets",
                                             "--assetIndex",
                                             "17",
                                             "--uuid",
                                             offline_uuid("Steve"),
                                             "--accessToken",
                                             "0",
                                             "--quickPlayMultiplayer",
                                             "mc.example.test:25565"};
  // The record has one argument per line, so an argument split in two or an empty one would show
  // here.
  EXPECT_EQ(lines_of(test::read_file(game / "java-args.txt")), expected);
  EXPECT_EQ(test::read_file(game / "java-cwd.txt"), g + "\n");
  EXPECT_NE(test::read_file(game / "java-env.txt").find("MC_STANDIN_LIFETIME=3"),
            std::string::npos);
  // Two steps up from libraries is the data folder, so these two checks look for the stray jar
  // both outside the game folder and at its top.
  EXPECT_FALSE(fs::exists(lib + "/../../escape.jar"));
  EXPECT_FALSE(fs::exists(game / "escape.jar"));
  // The libraries on both Maven hosts came from the mirror, under the published host names.
  EXPECT_EQ(test::read_file(lib + "/net/neoforged/fancymodloader/2.0/fancymodloader-2.0.jar"),
            "fml library bytes");
  EXPECT_EQ(test::read_file(lib + "/org/maven/plain/3.0/plain-3.0.jar"), "maven library bytes");
  EXPECT_EQ(test::read_file(lib + "/com/example/lib/1.0/lib-1.0.jar"), "vanilla library bytes");
  // Both bundles hold an entry that climbs out of the game folder: it is passed over, and the
  // loader bundle's count takes it in.
  EXPECT_FALSE(fs::exists(data / "escaped-from-bundle.txt"));
  EXPECT_FALSE(fs::exists(data / "escaped-from-loader.txt"));
  EXPECT_TRUE(has(run.log_lines, "[neoforge] extracted 4 entries"));

  EXPECT_EQ(test::read_file(game / "servers.dat"), *servers_dat_bytes("mc.example.test:25565"));
  EXPECT_EQ(test::read_file(game / "options.txt"),
            std::string(default_options_text) + "resourcePacks:[\"file/Pack.zip\"]\n");
  EXPECT_EQ(test::read_file(game / "launcher_profiles.json"), R"({"profiles":{},"version":3})");

  EXPECT_TRUE(has(run.log_lines, "[mc] game started")) << run.err;
  EXPECT_TRUE(has(run.log_lines, "[mc] to stderr"));
  // Bytes that are not UTF-8 arrive as U+FFFD, written EF BF BD, here six in a row; the line is
  // kept and reading goes on to the next one.
  EXPECT_TRUE(has(run.log_lines,
                  "[mc] \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                  "\xEF\xBF\xBD cp1251"));
  EXPECT_TRUE(has(run.log_lines, "[mc] after cp1251"));
  EXPECT_TRUE(has(run.log_lines, "[launcher] MC процесс запущен и работает."));
  EXPECT_TRUE(has(run.progress, "Minecraft запущен"));
  // The command line is logged, the ticket is not.
  EXPECT_NE(run.err.find("-Dquill.ticket=<hidden>"), std::string::npos);
  EXPECT_EQ(run.err.find("TICKET-0123456789"), std::string::npos);

  // A second run finds everything in place: only the manifest, its signature and the two
  // join-ticket requests go out, and the launch reports only its fixed stages.
  const std::size_t before = world.total_requests();
  InvokeRun again = launch();
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(world.total_requests() - before, 4u);
  const std::vector<std::string> launch_stages = {"Подготовка Java…", "Проверка библиотек…",
                                                  "Проверка ассетов…", "Ассеты уже в кеше",
                                                  "Запуск Minecraft…"};
  // The range leaves out its end, so the message that the game has started is not in the list, nor
  // are the sync messages before the Java stage.
  auto from = std::find(again.progress.begin(), again.progress.end(), "Подготовка Java…");
  auto to = std::find(again.progress.begin(), again.progress.end(), "Minecraft запущен");
  EXPECT_EQ(std::vector<std::string>(from, to), launch_stages);
}

TEST_F(InvokeModpackTest, AChangedModIsReplacedARemovedOneDeletedAndAWrongDigestRefused) {
  ASSERT_EQ(launch().exit_code, 0);

  // Without the bundle the mods are fetched one by one.
  world.with_bundle = false;
  world.mods = {{"a.jar", "mod a v2"}};
  world.publish();
  const std::size_t before = world.total_requests();
  InvokeRun changed = launch();
  ASSERT_EQ(changed.exit_code, 0) << changed.out << changed.err;
  // Only what changed is fetched: the manifest, its signature, the one mod and the ticket.
  EXPECT_EQ(world.total_requests() - before, 5u);
  EXPECT_EQ(test::read_file(game / "mods" / "a.jar"), "mod a v2");
  EXPECT_FALSE(fs::exists(game / "mods" / "b.jar"));
  // The first launch took the mods from the bundle, so this one request is the second launch's.
  EXPECT_EQ(world.requests_for("/mods/a.jar"), 1u);

  world.mods = {{"a.jar", "mod a v3"}};
  world.publish();
  // Put in place after publishing, so the manifest names the digest of v3 while the path answers
  // with other bytes.
  world.put("/mods/a.jar", "tampered");
  InvokeRun refused = launch();
  EXPECT_EQ(refused.exit_code, 1);
  const std::string target = (game / "mods" / "a.jar").string();
  EXPECT_EQ(refused.out, "sync: hash mismatch for " + target + ": expected " +
                             test::sha256_of("mod a v3") + " (Sha256), got " +
                             test::sha256_of("tampered") + "\n");
  // A download that fails its check does not take the mod's place: v2 stays, and no partial file
  // is left, whose name has .part in place of .jar.
  EXPECT_EQ(test::read_file(game / "mods" / "a.jar"), "mod a v2");
  EXPECT_FALSE(fs::exists(game / "mods" / "a.part"));
}

}  // namespace
}  // namespace omra::modpack
