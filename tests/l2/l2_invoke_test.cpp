// Play end to end, as the launcher window calls it: the `invoke` harness runs `l2_play`
// through the real dispatcher against the fake file host of this process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "play_fixture.hpp"
#include "support/harness_run.hpp"
#include "text/utf8_path.hpp"

namespace omra::l2 {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

struct InvokeRun {
  int exit_code = -1;
  std::string out;
  std::vector<std::string> log_lines;  // payloads of the mc-log events
};

InvokeRun run_invoke(const std::vector<std::string>& args) {
  test::HarnessRun run = test::run_harness(OMRA_INVOKE_TOOL, args);
  return {run.exit_code, run.out, test::event_payloads(run.err, "mc-log")};
}

// How many times a client has started in the folder: each start writes its greeting to the log.
std::size_t client_starts(const fs::path& game) {
  std::error_code ec;
  if (!fs::exists(game / "system" / "L2.log", ec)) return 0;
  const std::string log = test::read_file(game / "system" / "L2.log");
  std::string greeting;
  for (char c : std::string_view("fake l2 client started")) greeting += {c, '\0'};
  std::size_t n = 0;
  for (auto at = log.find(greeting); at != std::string::npos; at = log.find(greeting, at + 1)) ++n;
  return n;
}

// The client runs on its own after Play: its log may still be growing when the harness ends.
bool wait_for_client_starts(const fs::path& game, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (client_starts(game) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class InvokePlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release = test::playable_release();
    host.publish(release, work.path(), &key);
    fs::create_directories(game);
  }

  // Lingering lets the log relay's first pass (1.5 s after the start) arrive.
  InvokeRun play(const char* linger_ms = "2500") {
    return run_invoke({"--launcher-dir", text::path_to_utf8(game), "--file-host", host.url(""),
                       "--release-key", key.public_b64(), "--tunnel-ports", "any", "--linger",
                       linger_ms, "l2_play"});
  }

  test::ScratchFolder work{"omra-invoke-work"};
  test::ScratchFolder dir{"omra-invoke"};
  fs::path game = dir / "game";
  test::FakeFileHost host;
  test::TestReleaseKey key;
  test::ClientRelease release;
};

TEST_F(InvokePlayTest, InstallsRepairsAndRefusesWhatItCannotTrust) {
  // A fresh folder: installed from the bundle, the client starts, its log lines arrive.
  InvokeRun fresh = play();
  ASSERT_EQ(fresh.exit_code, 0) << fresh.out;
  EXPECT_EQ(fresh.out, "null\n");
  for (const auto& [path, content] : release.files)
    EXPECT_EQ(test::read_file(game / text::path_from_utf8(path)), content) << path;
  EXPECT_EQ(test::read_file(game / "system" / "Option.ini"),
            release.seed_files["system/Option.ini"]);
  EXPECT_EQ(host.requests_for("/client-bundle.7z"), 1u);
  EXPECT_TRUE(has(fresh.log_lines, "[launcher] Распаковываю клиент…"));
  EXPECT_TRUE(has(fresh.log_lines, "[launcher] Lineage II запущен"));
  EXPECT_TRUE(has(fresh.log_lines,
                  "[l2] \xEF\xBB\xBF"
                  "fake l2 client started"));
  EXPECT_TRUE(has(fresh.log_lines, "[l2] Привет из клиента"));
  EXPECT_TRUE(has(fresh.log_lines, "[l2] folder: game"));

  // A damaged file is downloaded again; nothing else is fetched.
  test::write_file(game / "system" / "L2.dat", "damaged");
  InvokeRun repaired = play("0");
  ASSERT_EQ(repaired.exit_code, 0) << repaired.out;
  EXPECT_EQ(test::read_file(game / "system" / "L2.dat"), "data of the client");
  EXPECT_TRUE(has(repaired.log_lines, "[launcher] Докачиваю system/L2.dat"));
  EXPECT_EQ(host.requests_for("/files/system/L2.dat"), 1u);
  EXPECT_EQ(host.requests_for("/client-bundle.7z"), 1u);
  ASSERT_TRUE(wait_for_client_starts(game, 2));

  // A bad signature, or a file whose digest does not match, changes nothing on disk.
  test::write_file(game / "system" / "L2.dat", "damaged again");
  auto before = test::snapshot(game);
  fs::remove(game / "system" / "L2.log");
  before.erase("system/L2.log");

  host.put("/manifest.json.sig", key.sign("some other manifest"));
  InvokeRun bad_signature = play("0");
  EXPECT_EQ(bad_signature.exit_code, 1);
  EXPECT_EQ(bad_signature.out, "manifest: L2 manifest signature verification failed\n");
  EXPECT_EQ(test::snapshot(game), before);

  host.publish(release, work.path(), &key);
  host.put("/files/system/L2.dat", "tampered on the host");
  InvokeRun bad_digest = play("0");
  EXPECT_EQ(bad_digest.exit_code, 1);
  EXPECT_EQ(bad_digest.out.rfind(
                "sync: hash mismatch for " + text::path_to_utf8(game / "system" / "L2.dat"), 0),
            0u)
      << bad_digest.out;
  EXPECT_EQ(test::snapshot(game), before);
  EXPECT_FALSE(has(bad_digest.log_lines, "[launcher] Lineage II запущен"));
}

}  // namespace
}  // namespace omra::l2
