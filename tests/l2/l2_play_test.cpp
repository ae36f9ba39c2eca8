#include "l2/l2_play.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "json/value.hpp"
#include "l2/l2_tunnel.hpp"
#include "play_fixture.hpp"
#include "support/recording_app_handle.hpp"
#include "support/system_text.hpp"

namespace omra::l2 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeResponse;

std::vector<std::string> payload_texts(const test::RecordingAppHandle& app, const std::string& name,
                                       const std::string& key = "") {
  std::vector<std::string> out;
  for (const auto& e : app.events_named(name)) {
    auto v = json::parse_value(e.payload);
    out.push_back(key.empty() ? v->as_string() : v->find(key)->as_string());
  }
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release = test::playable_release();
    host.publish(release, work.path(), &key);
    config = host.config(&key);
    auto options = l2_tunnel_options(config);
    for (auto& row : options.ports) row.local_port = 0;
    tunnel = std::make_unique<L2Tunnel>(std::move(options));
  }

  PlayDeps deps() {
    PlayDeps d{config,
               folders,
               rt,
               client,
               [this] { return tunnel->start(); },
               gate,
               std::nullopt,
               LogRelayOptions{50ms, 200}};
    d.hash_helpers = 2;
    return d;
  }

  bool wait_for_line(const std::string& line) {
    for (int i = 0; i < 200; ++i) {
      if (contains(payload_texts(app, "mc-log"), line)) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  test::ScratchFolder work{"omra-play-work"};
  test::ScratchFolder dir{"omra-play"};
  fs::path game = dir / "game";
  shell::Folders folders = shell::Folders::with_launcher_dir(game);
  test::FakeFileHost host;
  test::TestReleaseKey key;
  test::ClientRelease release;
  Config config;
  std::unique_ptr<L2Tunnel> tunnel;
  // Before the runtime: the log relays it still runs send to this handle until it ends.
  test::RecordingAppHandle app{{"main"}};
  runtime::Runtime rt;
  net::Client client{net::ClientOptions{}};
  runtime::TurnGate gate;
};

TEST_F(PlayTest, InstallsStartsTheClientAndRelaysItsLog) {
  fs::create_directories(game);
  auto r = l2_play(app, deps());
  ASSERT_TRUE(r) << r.error().text;

  EXPECT_EQ(test::read_file(game / "system" / "l2.ini"), config.l2_client_settings);
  EXPECT_EQ(config.l2_client_settings.size(), 3504u);
  EXPECT_EQ(config.l2_client_settings.substr(0, 28), std::string("L\0i\0n\0e\0a\0g\0e\0"
                                                                 "2\0V\0e\0r\0"
                                                                 "4\0"
                                                                 "1\0"
                                                                 "3\0",
                                                                 28));
  EXPECT_TRUE(tunnel->listening());

  auto stages = payload_texts(app, "sync-progress", "stage");
  ASSERT_GE(stages.size(), 4u);
  EXPECT_EQ(stages.front(), "manifest");
  EXPECT_EQ(stages[stages.size() - 2], "tunnel");
  EXPECT_EQ(stages.back(), "done");
  EXPECT_TRUE(contains(payload_texts(app, "mc-log"), "[launcher] Lineage II запущен"));

  EXPECT_TRUE(
      wait_for_line("[l2] \xEF\xBB\xBF"
                    "fake l2 client started"));
  EXPECT_TRUE(wait_for_line("[l2] Привет из клиента"));
  EXPECT_TRUE(wait_for_line("[l2] folder: game"));
  EXPECT_TRUE(wait_for_line("[l2] arguments: 0"));
}

#ifndef _WIN32
// The client program that the file check fetches because it is missing must still start.
TEST_F(PlayTest, AClientFetchedByTheFileCheckKeepsItsRunBit) {
  auto m = release;
  m.exe = "bin/l2.exe";
  m.files["bin/l2.exe"] = m.files["l2.exe"];
  m.files.erase("l2.exe");
  host.publish(m, work.path(), &key);
  ASSERT_TRUE(l2_play(app, deps()));
  ASSERT_TRUE(wait_for_line("[l2] arguments: 0"));

  fs::remove(game / "bin" / "l2.exe");
  app.clear();
  auto r = l2_play(app, deps());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(host.requests_for("/files/bin/l2.exe"), 1u);
  const auto mode = fs::status(game / "bin" / "l2.exe").permissions();
  EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(mode & fs::perms::others_exec, fs::perms::none);
  EXPECT_TRUE(wait_for_line("[l2] arguments: 0"));
}
#endif

TEST_F(PlayTest, FailuresEndThePlayWithTheirTexts) {
  // Installed once, then each case breaks one step.
  ASSERT_TRUE(l2_play(app, deps()));
  ASSERT_TRUE(wait_for_line("[l2] arguments: 0"));
  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"signature", [&] { host.put("/manifest.json.sig", key.sign("other")); },
       "manifest: L2 manifest signature verification failed"},
      {"manifest status", [&] { host.put("/manifest.json", FakeResponse::text(500, "")); },
       "manifest: HTTP status server error (500 Internal Server Error) for url (" +
           host.url("/manifest.json") + ")"},
      {"settings folder",
       [&] {
         auto m = release;
         m.files.erase("system/L2.dat");
         m.files.erase("system/Textures/sky.utx");
         m.seed_files.clear();
         host.publish(m, work.path(), &key);
         fs::remove_all(game / "system");
       },
       "не удалось записать l2.ini для тоннеля: " +
           test::system_text(ENOENT, test::windows_path_not_found)},
      {"client missing",
       [&] {
         auto m = release;
         m.exe = "bin/l2.exe";
         host.publish(m, work.path(), &key);
       },
       "клиент не найден: " + (game / "bin" / "l2.exe").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host.publish(release, work.path(), &key);
    c.arrange();
    app.clear();
    auto before = test::snapshot(game);
    auto r = l2_play(app, deps());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
    // A refused manifest is refused before any client file is touched.
    if (c.error.rfind("manifest: ", 0) == 0) {
      EXPECT_EQ(test::snapshot(game), before);
    }
    // The client's start is the last step, and a Play that made it reports the Play done.
    EXPECT_FALSE(contains(payload_texts(app, "sync-progress", "stage"), "done"))
        << "no client may start";
  }
}

// The game folder is the launcher's folder: a manifest may name neither the data folder, nor
// anything in it, nor the launcher itself, as a file, a default file or the client.
TEST_F(PlayTest, AManifestNamingTheLaunchersOwnFilesIsRefused) {
  ASSERT_TRUE(l2_play(app, deps()));
  test::write_file(game / "omra" / "keystore.bin", "key");
  test::write_file(game / "omra-launcher", "launcher");
  struct Case {
    std::string label;
    std::function<void(test::ClientRelease&)> change;
    std::string field;  // the start of the refused field's name
    std::string value;
  };
  const Case cases[] = {
      {"key store as a file", [](auto& m) { m.files["omra/keystore.bin"] = "x"; }, "files[",
       "omra/keystore.bin"},
      {"profile as a default file", [](auto& m) { m.seed_files["omra/profile.json"] = "{}"; },
       "seed_files[", "omra/profile.json"},
      {"the launcher as a file", [](auto& m) { m.files["omra-launcher"] = "x"; }, "files[",
       "omra-launcher"},
      {"the launcher as the client", [](auto& m) { m.exe = "omra-launcher"; }, "exe",
       "omra-launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto m = release;
    c.change(m);
    host.publish(m, work.path(), &key);
    auto before = test::snapshot(game);
    auto r = l2_play(app, deps());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("manifest: unsafe path in " + c.field))
        << r.error().text;
    EXPECT_TRUE(r.error().text.ends_with(": \"" + c.value + "\" (the launcher's own file)"))
        << r.error().text;
    EXPECT_EQ(test::snapshot(game), before);
  }
  // A name that only begins like the data folder is the client's own.
  auto m = release;
  m.files["omra-extra/readme.txt"] = "ok";
  host.publish(m, work.path(), &key);
  auto r = l2_play(app, deps());
  EXPECT_TRUE(r) << r.error().text;
  EXPECT_EQ(test::read_file(game / "omra" / "keystore.bin"), "key");
  EXPECT_EQ(test::read_file(game / "omra-launcher"), "launcher");
}

// Whether `count` Plays hold or wait for the turn within a few seconds.
bool queued_within(const runtime::TurnGate& gate, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (gate.queued(play_gate_key) < count && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  return gate.queued(play_gate_key) >= count;
}

// Two Plays side by side, each on a thread of its own, and a bounded wait for either: a gate
// that never hands on the turn fails the test, since on every way out both Plays are aborted
// before their futures wait for them.
struct TwoPlays {
  PlayDeps first_deps, second_deps;
  std::future<std::expected<void, L2Error>> first, second;
  TwoPlays(PlayDeps a, PlayDeps b) : first_deps(std::move(a)), second_deps(std::move(b)) {}
  TwoPlays(const TwoPlays&) = delete;
  TwoPlays& operator=(const TwoPlays&) = delete;
  ~TwoPlays() {
    first_deps.abort.abort();
    second_deps.abort.abort();
  }
  void start_first(test::RecordingAppHandle& app) {
    first = std::async(std::launch::async, [&] { return l2_play(app, first_deps); });
  }
  void start_second(test::RecordingAppHandle& app) {
    second = std::async(std::launch::async, [&] { return l2_play(app, second_deps); });
  }
  static bool ended(std::future<std::expected<void, L2Error>>& play) {
    return play.wait_for(30s) == std::future_status::ready;
  }
};

TEST_F(PlayTest, ASecondPlayWaitsForTheFirst) {
  FakeResponse slow = FakeResponse::text(200, test::read_file(work / "client-bundle.7z"));
  slow.delay = 300ms;
  host.put("/client-bundle.7z", slow);
  TwoPlays plays(deps(), deps());
  plays.start_first(app);
  ASSERT_TRUE(queued_within(gate, 1));
  plays.start_second(app);
  ASSERT_TRUE(TwoPlays::ended(plays.first));
  ASSERT_TRUE(TwoPlays::ended(plays.second));
  auto first = plays.first.get();
  auto second = plays.second.get();
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  // One Play's stages end with "done" before the other's begin; the second finds the client
  // installed and downloads nothing.
  auto stages = payload_texts(app, "sync-progress", "stage");
  auto done = std::find(stages.begin(), stages.end(), "done");
  ASSERT_NE(done, stages.end());
  EXPECT_EQ(std::count(stages.begin(), done, "manifest"), 1);
  EXPECT_EQ(host.requests_for("/client-bundle.7z"), 1u);
  EXPECT_EQ(gate.queued(play_gate_key), 0u);
}

TEST_F(PlayTest, AnAbortEndsAPlayWaitingBehindAStalledOne) {
  FakeResponse stalled;
  stalled.shape = FakeResponse::Shape::stall_after_head;
  stalled.body = std::string(1000, 'x');
  host.put("/client-bundle.7z", stalled);
  TwoPlays plays(deps(), deps());
  plays.start_first(app);
  ASSERT_TRUE(queued_within(gate, 1));
  plays.start_second(app);
  ASSERT_TRUE(queued_within(gate, 2));

  plays.second_deps.abort.abort();
  ASSERT_TRUE(TwoPlays::ended(plays.second));
  auto second = plays.second.get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "aborted");
  EXPECT_TRUE(second.error().aborted());
  // The first still holds its turn; the aborted one has left the line.
  EXPECT_EQ(gate.queued(play_gate_key), 1u);

  plays.first_deps.abort.abort();
  ASSERT_TRUE(TwoPlays::ended(plays.first));
  auto first = plays.first.get();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().aborted()) << first.error().text;
  EXPECT_EQ(gate.queued(play_gate_key), 0u);
}

}  // namespace
}  // namespace omra::l2
