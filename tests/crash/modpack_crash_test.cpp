// The modpack sync killed while it fetches the bundle, unpacks it, checks the mods one by one
// and places the extras, and run with the disk full: no mod is ever a part of one, and the
// next run finishes with exactly the manifest's mods in `mods`.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "crash_run.hpp"
#include "formats/stored_records.hpp"
#include "modpack/modpack_world.hpp"
#include "support/archive_fixture.hpp"

namespace omra::crash {
namespace {

namespace fs = std::filesystem;

std::string mod_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

class ModpackCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 8; ++i)
      world.mods["mod" + std::to_string(i) + ".jar"] =
          mod_bytes(400'000, static_cast<std::uint64_t>(i));
    world.publish();
    fs::create_directories(work / "home");
  }

  // A signed-in data folder with no game files yet.
  void start_fresh() const {
    fs::remove_all(data);
    fs::create_directories(data);
    formats::Profile profile{"Steve", "uuid-1", "", "Aden", 1};
    test::write_file(data / "profile.json", formats::serialize_profile_pretty(profile));
  }

  HarnessCall launch() const {
    return {{"--data-dir", data.string(), "--launcher-host", world.url(""), "--api-base",
             world.url(""), "--release-key", world.key().public_b64(), "sync_and_launch"},
            // The game stand-in outlives by far the launcher's wait before it judges the game
            // started: a stand-in ending just when that wait ends is taken for a game that
            // exited at once, on a loaded machine.
            {"HOME=" + (work / "home").string(), "XDG_DATA_HOME=" + (work / "home").string(),
             "MC_STANDIN_LIFETIME=5", "NO_COLOR=1"}};
  }

  // Whether a mod at its own name is not the manifest's file: the unpacking writes the
  // bundle's files in place, so a kill while it runs leaves one cut short there. The next
  // run checks every mod by its digest before the game starts, so this is counted, not
  // failed.
  bool cut_short_mod() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(mods, ec)) {
      const auto mod = world.mods.find(entry.path().filename().string());
      if (mod != world.mods.end() && test::read_file(entry.path()) != mod->second) return true;
    }
    return false;
  }

  std::string fault_after_run(const Finished& run) const {
    if (run.exit_code != 0) return "the next run failed: " + run.out;
    if (cut_short_mod()) return "a mod is not the manifest's file";
    std::set<std::string> names, expected;
    for (const auto& entry : fs::directory_iterator(mods))
      names.insert(entry.path().filename().string());
    for (const auto& [name, content] : world.mods) expected.insert(name);
    if (names != expected) {
      std::string listed;
      for (const auto& n : names) listed += " " + n;
      return "mods/ holds" + listed;
    }
    return {};
  }

  test::ScratchFolder work{"omra-crash-modpack"};
  test::ModpackWorld world{work.path()};
  fs::path data = work / "data";
  fs::path mods = data / "game" / "mods";
};

TEST_F(ModpackCrashTest, KilledDuringTheBundleTheModsOrTheExtrasTheNextRunFinishes) {
  Tally tally("modpack sync");
  start_fresh();
  const Finished undisturbed = run_to_end(launch());
  ASSERT_EQ(fault_after_run(undisturbed), "") << undisturbed.err;
  // The kills go to the sync, from its first check to its last extra; the game's start that
  // follows writes nothing of the modpack.
  const auto begins = log_offset(undisturbed.err, "pre-sync state");
  const auto ends = log_offset(undisturbed.err, "extras: installed", true);
  ASSERT_TRUE(begins && ends) << undisturbed.err;
  int cut_short = 0;
  auto killed_run = [&](Milliseconds moment, std::string_view mark) {
    SCOPED_TRACE("killed " + std::to_string(moment.count()) + " ms after " + std::string(mark));
    start_fresh();
    tally.killed_at(run_killed_after(launch(), moment, mark));
    if (cut_short_mod()) ++cut_short;
    std::string fault = fault_after_run(run_to_end(launch()));
    tally.kill_ended(fault);
  };
  const auto moments =
      moments_between("modpack", Milliseconds(0), *ends - *begins + Milliseconds(50), 15);
  for (const auto moment : moments) killed_run(moment, "pre-sync state");
  // One kill as each writing step begins, which the spread may miss.
  const std::vector<std::string> steps = {"Качаю bundle", "Распаковываю bundle",
                                          "Bundle распакован", "Доп. файлы"};
  for (const auto& step : steps) killed_run(Milliseconds(0), step);
  // The spread ends 50 ms after the sync's: a few of it may come after a quicker run's end.
  tally.expect_reached(tally.kills - static_cast<int>(moments.size()) / 2, steps);
  std::printf("[crash]   %d kills left a mod cut short at its name (put right by the next run)\n",
              cut_short);
}

TEST_F(ModpackCrashTest, WithTheDiskFullItFailsWithTheErrorAndTheNextRunFinishes) {
  Tally tally("modpack sync, disk full");
  for (std::uint64_t limit : {0ull, 100'000ull, 399'999ull, 1'000'000ull}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    start_fresh();
    ++tally.full_disk;
    const Finished full = run_to_end(launch(), limit);
    std::string fault;
    if (full.exit_code != 1 || full.out.find("(os error 27)") == std::string::npos)
      fault = "no full-disk error: " + full.out;
    if (fault.empty()) fault = fault_after_run(run_to_end(launch()));
    tally.full_disk_ended(fault);
  }
}

}  // namespace
}  // namespace omra::crash
