// Play killed at any moment of a full install (download, unpacking, moving into place) and of
// a file-by-file update, and run with the disk full: a file at a client path is never a part
// of one, the version marker comes only with a whole client, and the next Play finishes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "crash_run.hpp"
#include "l2/fake_file_host.hpp"
#include "support/archive_fixture.hpp"
#include "text/utf8_path.hpp"

namespace omra::crash {
namespace {

namespace fs = std::filesystem;

constexpr const char* marker_name = ".omra-version";

// Bytes that the packer can shrink only somewhat, so unpacking takes a while.
std::string client_data(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>('a' + random() % 16);
  return out;
}

test::ClientRelease release(const std::string& version, std::uint64_t variant) {
  test::ClientRelease r;
  r.version = version;
  r.exe = "l2.exe";
  r.files = {{"l2.exe", test::read_file(OMRA_FAKE_L2_CLIENT)},
             {"system/L2.dat", "data of the client " + version}};
  for (int i = 0; i < 4; ++i)
    r.files["system/Textures/t" + std::to_string(i) + ".utx"] =
        client_data(900'000, i < 2 ? 7 + static_cast<std::uint64_t>(i) : variant * 10 + i);
  r.seed_files = {{"system/Option.ini", "[Video]\r\nGamma=1\r\n"}};
  return r;
}

// The two releases, packed once for the suite.
struct Published {
  test::ScratchFolder work{"omra-crash-releases"};
  test::TestReleaseKey key;
  test::ClientRelease old_release = release("413.1", 1);
  test::ClientRelease new_release = release("413.2", 2);
  test::FakeFileHost old_host, new_host;

  Published() {
    // The new release changes two textures and adds one.
    new_release.files["system/Textures/extra.utx"] = client_data(500'000, 99);
    old_host.publish(old_release, work / "old", &key);
    new_host.publish(new_release, work / "new", &key);
  }
};

class PlayCrashTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { published = new Published; }
  static void TearDownTestSuite() {
    delete published;
    published = nullptr;
  }
  static inline Published* published = nullptr;

  HarnessCall play(const test::FakeFileHost& host) const {
    return {{"--launcher-dir", text::path_to_utf8(game), "--file-host", host.url(""),
             "--release-key", key.public_b64(), "--tunnel-ports", "any", "l2_play"},
            {"XDG_DATA_HOME=" + (work / "xdg").string()}};
  }

  void start_fresh() const {
    fs::remove_all(game);
    fs::create_directories(game);
  }
  // The old release installed, as a Play of it left it.
  void start_from_old() {
    if (!fs::exists(installed_old)) {
      start_fresh();
      Finished done = run_to_end(play(old_host));
      ASSERT_EQ(done.exit_code, 0) << done.out << done.err;
      fs::copy(game, installed_old, fs::copy_options::recursive);
    }
    fs::remove_all(game);
    fs::copy(installed_old, game, fs::copy_options::recursive);
  }

  // What is wrong in the game folder after a run that was cut off; empty when nothing is.
  std::string fault_after_cut(bool from_old) const {
    std::map<std::string, std::string> allowed;
    for (const auto* r : {&old_release, &new_release})
      for (const auto& [path, content] : r->files) allowed.emplace(path, std::string());
    for (const auto& [path, unused] : allowed) {
      const fs::path local = game / text::path_from_utf8(path);
      if (!fs::exists(local)) continue;
      const std::string now = test::read_file(local);
      const auto in_new = new_release.files.find(path);
      const auto in_old = old_release.files.find(path);
      const bool is_new = in_new != new_release.files.end() && now == in_new->second;
      const bool is_old = from_old && in_old != old_release.files.end() && now == in_old->second;
      if (!is_new && !is_old) return path + " is neither the old nor the new file";
    }
    if (fs::exists(game / marker_name)) {
      const std::string marker = test::read_file(game / marker_name);
      if (marker == new_release.version) {
        for (const auto& [path, content] : new_release.files) {
          const fs::path local = game / text::path_from_utf8(path);
          if (!fs::exists(local) || test::read_file(local) != content)
            return "the marker names " + marker + " but " + path + " is not its file";
        }
      } else if (!(from_old && marker == old_release.version)) {
        return "the marker holds '" + marker + "'";
      }
    }
    return {};
  }

  // What is wrong after a Play that answered success.
  std::string fault_after_play(const Finished& run) const {
    if (run.exit_code != 0) return "the next Play failed: " + run.out;
    if (auto cut = fault_after_cut(false); !cut.empty()) return cut;
    if (!fs::exists(game / marker_name) || test::read_file(game / marker_name) != "413.2")
      return "no marker of the new release";
    for (const auto& [path, content] : new_release.files)
      if (!fs::exists(game / text::path_from_utf8(path))) return path + " is missing";
    // Besides the client: the data folder, the settings file Play writes for the tunnel and
    // the log the started client writes.
    std::set<std::string> expected = {marker_name, "omra", "system/l2.ini", "system/L2.log"};
    for (const auto& [path, content] : new_release.files) expected.insert(path);
    for (const auto& [path, content] : new_release.seed_files) expected.insert(path);
    if (auto left = leftovers(game, expected); !left.empty())
      return "left in the client's folders: " + listed(left);
    return {};
  }

  test::ScratchFolder work{"omra-crash-play"};
  fs::path game = work / "game";
  fs::path installed_old = work / "installed-old";
  const test::TestReleaseKey& key = published->key;
  const test::ClientRelease& old_release = published->old_release;
  const test::ClientRelease& new_release = published->new_release;
  const test::FakeFileHost& old_host = published->old_host;
  const test::FakeFileHost& new_host = published->new_host;
};

TEST_F(PlayCrashTest, KilledDuringTheFullInstallOrTheFileSyncTheNextPlayFinishes) {
  Tally tally("play");
  // How long an undisturbed Play takes from each start, to spread the kills over.
  // The second of two, when the programs and files are in the page cache.
  Finished fresh;
  for (int i = 0; i < 2; ++i) {
    start_fresh();
    fresh = run_to_end(play(new_host));
    ASSERT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;
  }
  start_from_old();
  const Finished update = run_to_end(play(new_host));
  ASSERT_EQ(update.exit_code, 0) << update.out << update.err;

  // The steps that write: the bundle's download, its unpacking and move into place, the
  // file check after it; and the update's check and its downloads. Each also gets one kill
  // as it begins, which a spread of moments may miss on a machine of another speed.
  const std::vector<std::string> fresh_steps = {"Качаю клиент (bundle)", "Распаковываю клиент",
                                                "Клиент распакован"};
  const std::vector<std::string> update_steps = {"Обновление до 413.2", "Докачиваю "};
  const auto fresh_moments = kill_moments("play fresh", fresh.took, 8);
  const auto update_moments = kill_moments("play update", update.took, 7);
  auto killed_run = [&](bool from_old, Milliseconds moment, std::string_view mark) {
    SCOPED_TRACE((from_old ? "update, killed " : "full install, killed ") +
                 std::to_string(moment.count()) + " ms after " +
                 (mark.empty() ? std::string("its start") : std::string(mark)));
    if (from_old)
      start_from_old();
    else
      start_fresh();
    tally.killed_at(run_killed_after(play(new_host), moment, mark));
    std::string fault = fault_after_cut(from_old);
    if (fault.empty()) fault = fault_after_play(run_to_end(play(new_host)));
    tally.kill_ended(fault);
  };
  for (bool from_old : {false, true}) {
    for (const auto moment : from_old ? update_moments : fresh_moments)
      killed_run(from_old, moment, {});
    for (const auto& step : from_old ? update_steps : fresh_steps)
      killed_run(from_old, Milliseconds(0), step);
  }
  std::vector<std::string> marked = fresh_steps;
  marked.insert(marked.end(), update_steps.begin(), update_steps.end());
  // A killed run may be quicker than the measured one, so a few of the spread may come after
  // its end (on a busy machine six of fifteen were seen); more than half means the spread no
  // longer fits the flow.
  tally.expect_reached(
      tally.kills - static_cast<int>(fresh_moments.size() + update_moments.size()) / 2, marked);
}

TEST_F(PlayCrashTest, WithTheDiskFullItFailsWithTheErrorAndTheNextPlayFinishes) {
  Tally tally("play, disk full");
  // From the whole old client to the new one, the full disk met at a spread of file sizes.
  for (std::uint64_t limit : {0ull, 3000ull, 100'000ull, 400'000ull, 850'000ull}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    start_from_old();
    ++tally.full_disk;
    const Finished full = run_to_end(play(new_host), limit);
    std::string fault;
    if (full.exit_code != 1 || full.out.find("(os error 27)") == std::string::npos)
      fault = "no full-disk error: " + std::to_string(full.exit_code) + " " + full.out;
    if (fault.empty()) fault = fault_after_cut(true);
    if (fault.empty()) fault = fault_after_play(run_to_end(play(new_host)));
    tally.full_disk_ended(fault);
  }
}

}  // namespace
}  // namespace omra::crash
