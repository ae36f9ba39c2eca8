// The update install killed while it downloads, checks and hands over to the swap, and run
// with the disk full: the launcher in its folder is always one of the builds, whole and
// executable, and a later install puts the new one in place.
#include <gtest/gtest.h>

#include <thread>

#include "crash_run.hpp"
#include "l2/fake_file_host.hpp"
#include "support/archive_fixture.hpp"
#include "text/utf8_path.hpp"

namespace omra::crash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;

std::string build_bytes(char fill, std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; out.size() < size; ++i)
    out += std::string(1, fill) + std::to_string(i * 2654435761u % 1000003u) + "\n";
  out.resize(size);
  return out;
}

// A release list naming one signed download, and that download, on a host of its own.
struct Release {
  test::FakeFileHost host;
  std::string payload;

  Release(const test::TestReleaseKey& key, char fill) : payload(build_bytes(fill, 1'000'000)) {
    const std::string url = host.url("/launcher/download/omra-launcher-0.1.25");
    // The key signs as for a ".sig" file, with a line end the release list has no place for.
    std::string sig = key.sign(payload);
    while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.pop_back();
    host.put("/launcher/updates.json",
             R"({"version":"0.1.25","notes":"","platforms":{"windows-x86_64":{"url":")" + url +
                 R"(","sig":")" + sig + R"("}}})");
    host.put("/launcher/download/omra-launcher-0.1.25", payload);
  }
};

class UpdateCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(launcher);
    test::write_file(exe, first_build);
    fs::permissions(exe, executable);
  }

  HarnessCall install(const Release& release) const {
    return {{"--launcher-dir", text::path_to_utf8(launcher), "--data-dir",
             text::path_to_utf8(work / "data"), "--file-host", release.host.url(""),
             "--release-key", key.public_b64(), "install_update",
             R"({"info":{"available":true,"current_version":"0.1.24",)"
             R"("latest_version":"0.1.25","notes":"","url":"","sig":""}})"},
            {}};
  }

  // A swap script that was started runs on after the install ended (it waits for that
  // process); this waits until it has finished, or for a script that never got going.
  void wait_for_the_swap() const {
    const fs::path script = launcher / "swap.sh";
    if (!fs::exists(script)) return;
    const auto start = std::chrono::steady_clock::now();
    auto waited = [&] { return std::chrono::steady_clock::now() - start; };
    // A started script logs at once; one written but never started stays as it is.
    while (!fs::exists(launcher / "swap.log") && waited() < 3s) std::this_thread::sleep_for(20ms);
    if (!fs::exists(launcher / "swap.log")) return;
    while (fs::exists(script) && waited() < 20s) std::this_thread::sleep_for(20ms);
  }

  std::string fault_in_folder() const {
    if (!fs::exists(exe)) return "no launcher in the launcher folder";
    const std::string now = test::read_file(exe);
    if (now != first_build && now != a.payload && now != b.payload)
      return "the launcher is none of the builds (" + std::to_string(now.size()) + " bytes)";
    if ((fs::status(exe).permissions() & fs::perms::owner_exec) == fs::perms::none)
      return "the launcher is not executable";
    return {};
  }

  std::string fault_after_install(const Release& release, const Finished& run) const {
    if (run.exit_code != 0) return "the later install failed: " + run.out + run.err;
    wait_for_the_swap();
    if (auto fault = fault_in_folder(); !fault.empty()) return fault;
    if (test::read_file(exe) != release.payload) return "the later install did not swap";
    if (auto left = leftovers(launcher, {"omra-launcher", "omra-launcher.old", "swap.log"});
        !left.empty())
      return "left in the folder: " + listed(left);
    return {};
  }

  test::ScratchFolder work{"omra-crash-update"};
  fs::path launcher = work / "launcher";
  fs::path exe = launcher / "omra-launcher";
  const std::string first_build = build_bytes('o', 600'000);
  test::TestReleaseKey key;
  Release a{key, 'a'};
  Release b{key, 'b'};
};

TEST_F(UpdateCrashTest, KilledWhileItDownloadsChecksOrHandsOverALaterInstallWorks) {
  Tally tally("update install");
  const Finished undisturbed = run_to_end(install(a));
  ASSERT_EQ(fault_after_install(a, undisturbed), "");
  // Each kill starts from what the one before left; the two releases take turns, so each
  // install has a build to replace.
  int turn = 0;
  auto killed_run = [&](Milliseconds moment, std::string_view mark) {
    const Release& release = ++turn % 2 ? b : a;
    SCOPED_TRACE("killed " + std::to_string(moment.count()) + " ms after " +
                 (mark.empty() ? std::string("its start") : std::string(mark)));
    fs::remove(launcher / "swap.log");
    tally.killed_at(run_killed_after(install(release), moment, mark));
    wait_for_the_swap();
    std::string fault = fault_in_folder();
    if (fault.empty()) fault = fault_after_install(release, run_to_end(install(release)));
    tally.kill_ended(fault);
  };
  const auto moments = kill_moments("update", undisturbed.took, 15);
  for (const auto moment : moments) killed_run(moment, {});
  // One kill as the download and as the hand-over begin, which the spread may miss.
  killed_run(Milliseconds(0), "event update-progress");
  killed_run(Milliseconds(0), "downloaded and verified update payload");
  tally.expect_reached(tally.kills - static_cast<int>(moments.size()) / 2,
                       {"update download", "update written, swap starting"});
}

TEST_F(UpdateCrashTest, WithTheDiskFullTheOldLauncherStaysAndALaterInstallWorks) {
  Tally tally("update install, disk full");
  for (std::uint64_t limit : {0ull, 65'536ull, 500'000ull, 999'999ull}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    ++tally.full_disk;
    const std::string before = test::read_file(exe);
    const Finished full = run_to_end(install(a), limit);
    std::string fault;
    if (full.exit_code != 1 || full.out != "io: File too large (os error 27)\n")
      fault = "not the full disk's error: " + full.out;
    if (fault.empty() && test::read_file(exe) != before) fault = "the launcher was changed";
    if (fault.empty() && fs::exists(launcher / "pending-launcher.exe"))
      fault = "a pending launcher was left";
    if (fault.empty()) fault = fault_in_folder();
    if (fault.empty()) fault = fault_after_install(a, run_to_end(install(a)));
    // Back to a build the next install replaces.
    test::write_file(exe, first_build);
    tally.full_disk_ended(fault);
  }
}

// What the swap script of earlier releases left when it was ended between its two moves: the
// backup and the staged file, no launcher. The next install finishes that swap first, then
// installs as usual.
TEST_F(UpdateCrashTest, AnInstallFindingOnlyTheBackupAndTheStagedFileFinishesTheSwap) {
  struct Case {
    const char* name;
    bool staged;
  };
  for (const Case c : {Case{"backup and staged file", true}, Case{"backup alone", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(launcher);
    fs::create_directories(launcher);
    test::write_file(launcher / "omra-launcher.old", first_build);
    fs::permissions(launcher / "omra-launcher.old", executable);
    if (c.staged) test::write_file(launcher / "pending-launcher.exe", b.payload);
    test::write_file(launcher / "swap.log", "[..] move pending-launcher.exe -> omra-launcher\n");
    const Finished run = run_to_end(install(a));
    EXPECT_NE(run.err.find(c.staged ? "finished a launcher swap that was ended half-way"
                                    : "the backup is back in place"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(fault_after_install(a, run), "");
    // The build the recovery put in place is now the backup of this install.
    EXPECT_EQ(test::read_file(launcher / "omra-launcher.old"), c.staged ? b.payload : first_build);
  }
}

}  // namespace
}  // namespace omra::crash
