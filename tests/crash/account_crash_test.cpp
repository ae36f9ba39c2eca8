// The settings and account files under repeated changes, killed at any moment and run with
// the disk full: each file is absent or whole and holds one of the values the run wrote, the
// device key is never replaced, and temporaries do not pile up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "account/keystore.hpp"
#include "crash_run.hpp"
#include "formats/stored_records.hpp"
#include "platform/data_protection.hpp"
#include "support/archive_fixture.hpp"
#include "support/fake_site.hpp"
#include "text/utf8_path.hpp"

namespace omra::crash {
namespace {

namespace fs = std::filesystem;

// The first answer line of the harness that reports an error, or nothing.
std::string failed_answer(const std::string& err) {
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("answer ") && line.find(" err ") != std::string::npos) return line;
  }
  return {};
}

const std::set<std::string> jvm_args_written = {"", "-Dfirst=1", "-Dsecond=2"};

// What the data folder holds after a run that finished: any other file is one a cut-off
// write left.
// The account files' lock files stay beside them: removing one would race a process about to
// take it.
const std::set<std::string> data_folder_files = {"settings.json", "profile.json", "keystore.bin",
                                                 "profile.json.lock", "keystore.bin.lock"};

class AccountCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site.add_account({"alice", "secret", "", "", std::nullopt});
    site.add_account({"bob", "hunter2", "", "", std::nullopt});
  }

  // Settings and account writes in turn, each command right after the one before.
  HarnessCall changes() const {
    std::vector<std::string> args = {"--data-dir", text::path_to_utf8(data), "--api-base",
                                     site.base_url()};
    for (int round = 0; round < 2; ++round)
      for (
          const char* step : {
              R"(0 set_launch_options {"maxHeapMb":2048,"extraJvmArgs":"-Dfirst=1","wrapperCommand":""})",
              R"(0 login_account {"username":"alice","password":"secret"})",
              R"(0 set_channel {"channel":"dev"})",
              R"(0 set_launch_options {"maxHeapMb":null,"extraJvmArgs":"-Dsecond=2","wrapperCommand":""})",
              R"(0 login_account {"username":"bob","password":"hunter2"})",
              R"(0 set_channel {"channel":"stable"})",
          }) {
        args.emplace_back("--then");
        args.emplace_back(step);
      }
    args.emplace_back("set_channel");
    args.emplace_back(R"({"channel":"beta"})");
    return {args, {"XDG_DATA_HOME=" + xdg.string()}};
  }

  // The device key as the launcher reads it back, checked against the one seen first.
  std::string check_device_key() {
    if (!fs::exists(data / "keystore.bin")) return {};
    platform::MasterKeyProtection protection(xdg / "omra-launcher-keys", ::getuid());
    auto key = account::load_or_create_keystore(data, protection);
    if (!key) return "the device key does not load: " + key.error().display();
    if (device_key.empty()) device_key = key->pubkey_b64();
    if (key->pubkey_b64() != device_key) return "the device key was replaced";
    return {};
  }

  // What is wrong with the files after a run that was cut off; empty when nothing is.
  std::string fault_after_cut() {
    if (fs::exists(data / "settings.json")) {
      auto settings = formats::deserialize_settings(test::read_file(data / "settings.json"));
      if (!settings) return "settings.json does not read: " + settings.error().message;
      if (!jvm_args_written.contains(settings->extra_jvm_args))
        return "settings.json holds options no run wrote: " + settings->extra_jvm_args;
    }
    if (auto fault = check_device_key(); !fault.empty()) return fault;
    if (fs::exists(data / "profile.json")) {
      auto profile = formats::deserialize_profile(test::read_file(data / "profile.json"));
      if (!profile) return "profile.json does not read: " + profile.error().message;
      if (profile->username != "alice" && profile->username != "bob")
        return "profile.json names " + profile->username;
      if (profile->pubkey_b64 != device_key)
        return "profile.json names another device key than keystore.bin";
    }
    return {};
  }

  // What is wrong after the undisturbed run.
  std::string fault_after_run(const Finished& run) {
    if (run.exit_code != 0) return "the next run failed: " + run.out + run.err;
    if (auto failed = failed_answer(run.err); !failed.empty()) return failed;
    if (auto fault = fault_after_cut(); !fault.empty()) return fault;
    auto settings = formats::deserialize_settings(test::read_file(data / "settings.json"));
    if (!settings || settings->channel != formats::Channel::stable ||
        settings->extra_jvm_args != "-Dsecond=2" || settings->max_heap_mb)
      return "settings.json does not hold the last change";
    auto profile = formats::deserialize_profile(test::read_file(data / "profile.json"));
    if (!profile || profile->username != "bob") return "profile.json is not the last sign-in";
    if (auto left = leftovers(data, data_folder_files); !left.empty())
      return "left in the data folder: " + listed(left);
    // The account files' fixed temporary names: a cut-off write's is taken over by the next.
    for (const char* temp : {"keystore.bin.tmp", "profile.json.tmp"})
      if (fs::exists(fs::symlink_status(data / temp))) return std::string("left: ") + temp;
    return {};
  }

  test::ScratchFolder work{"omra-crash-account"};
  fs::path data = work / "data";
  fs::path xdg = work / "xdg";
  test::FakeSite site;
  std::string device_key;
};

TEST_F(AccountCrashTest, KilledAtAnyMomentEveryFileIsOldOrNewAndTheNextRunFinishes) {
  Tally tally("settings and account");
  // The first run also makes the device key; the kills into a folder that has one are spread
  // over a run that finds it.
  const Finished first = run_to_end(changes());
  ASSERT_EQ(fault_after_run(first), "");
  const Finished again = run_to_end(changes());
  ASSERT_EQ(fault_after_run(again), "");
  auto killed_run = [&](Milliseconds moment, std::string_view mark) {
    tally.killed_at(run_killed_after(changes(), moment, mark));
    std::string fault = fault_after_cut();
    if (fault.empty()) fault = fault_after_run(run_to_end(changes()));
    tally.kill_ended(fault);
  };
  const auto moments = kill_moments("account", again.took, 10);
  for (const auto moment : moments) {
    SCOPED_TRACE("killed after " + std::to_string(moment.count()) + " ms");
    killed_run(moment, {});
  }
  // One kill as each kind of write begins (the command after each answer), which the spread
  // may miss: the commands take milliseconds each.
  const std::vector<std::string> steps = {"after set_launch_options", "after login_account",
                                          "after set_channel"};
  for (const auto& step : steps) {
    SCOPED_TRACE("killed at its first answer of " + step.substr(6));
    killed_run(Milliseconds(0), "answer " + step.substr(6));
  }
  // A fresh data folder each time as well: the first key and the first files.
  const auto fresh_moments = kill_moments("account fresh", first.took, 5);
  for (const auto moment : fresh_moments) {
    SCOPED_TRACE("fresh folder, killed after " + std::to_string(moment.count()) + " ms");
    fs::remove_all(data);
    device_key.clear();
    killed_run(moment, {});
  }
  tally.expect_reached(tally.kills - static_cast<int>(moments.size() + fresh_moments.size()) / 2,
                       steps);
}

TEST_F(AccountCrashTest, WithTheDiskFullAWriteFailsWithItsErrorAndBreaksNothing) {
  Tally tally("settings and account, disk full");
  ASSERT_EQ(fault_after_run(run_to_end(changes())), "");
  // Below and around the sizes of the three files.
  for (std::uint64_t limit : {0ull, 20ull, 60ull, 100ull, 140ull}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    ++tally.full_disk;
    const Finished full = run_to_end(changes(), limit);
    std::string fault;
    if (full.err.find("(os error 27)") == std::string::npos)
      fault = "no command answered the full disk: " + full.err;
    if (fault.empty()) fault = fault_after_cut();
    if (fault.empty()) fault = fault_after_run(run_to_end(changes()));
    tally.full_disk_ended(fault);
  }
}

}  // namespace
}  // namespace omra::crash
