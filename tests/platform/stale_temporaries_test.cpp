#include "platform/stale_temporaries.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/file_io.hpp"

namespace omra::platform {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class StaleTemporaries : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("omra-stale-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path put(const std::string& name, bool old = false) const {
    std::ofstream(dir / name) << "partial";
    if (old)
      fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    return dir / name;
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir;
};

TEST_F(StaleTemporaries, OnlyOurNamingIsRecognised) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> writer;
  };
  const Case cases[] = {
      {".settings.json.892.9.a12db2eb.tmp", 892},
      {".pending-launcher.exe.31337.0.00000000.tmp", 31337},
      {"..hidden.1.2.abcdef01.tmp", 1},
      {"settings.json.892.9.a12db2eb.tmp", std::nullopt},   // no leading dot
      {"..892.9.a12db2eb.tmp", std::nullopt},               // no target name
      {".settings.json.892.9.A12DB2EB.tmp", std::nullopt},  // upper-case digits
      {".settings.json.892.9.a12db2e.tmp", std::nullopt},   // 7 digits
      {".settings.json.x92.9.a12db2eb.tmp", std::nullopt},
      {".settings.json.892..a12db2eb.tmp", std::nullopt},
      {".settings.json.892.9.a12db2eb.temp", std::nullopt},
      {".goutputstream-A1B2C3", std::nullopt},
      {"keystore.bin.tmp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_writer(c.name), c.writer) << c.name;
}

// The sweep knows a temporary only by its name: a name the writer makes that the recogniser
// does not take would be left on disk for ever. Many names, so that random digits without a
// letter among them cannot hide a fault in how the letters are written.
TEST_F(StaleTemporaries, ANameMadeForAWriteIsRecognisedAsThisWritersOwn) {
  for (const char* target : {"settings.json", "pending-launcher.exe", "keystore", ".hidden"}) {
    for (int i = 0; i < 64; ++i) {
      const fs::path temp = temporary_name_beside(dir / target);
      EXPECT_EQ(temp.parent_path(), dir);
      EXPECT_EQ(temporary_writer(temp.filename().string()), static_cast<std::uint64_t>(::getpid()))
          << temp;
    }
  }
}

TEST_F(StaleTemporaries, RemovesThoseOfEndedWritersAndOldOnesLeavesTheRest) {
  const std::string dead = std::to_string(ended_process());
  const std::string alive = std::to_string(::getpid());
  put(".settings.json." + dead + ".0.0badf00d.tmp");
  put(".profile.json." + alive + ".1.12345678.tmp");        // being written now
  put(".profile.json." + alive + ".2.9abcdef0.tmp", true);  // untouched for hours
  put("settings.json");
  put(".settings.json.tmp." + dead);  // another program's
  put(".other." + dead + ".0.0badf00d.temp");
  fs::create_directory(dir / (".folder." + dead + ".0.0badf00d.tmp"));

  EXPECT_EQ(remove_stale_temporaries(dir), 2u);
  EXPECT_EQ(names(), (std::set<std::string>{".profile.json." + alive + ".1.12345678.tmp",
                                            "settings.json", ".settings.json.tmp." + dead,
                                            ".other." + dead + ".0.0badf00d.temp",
                                            ".folder." + dead + ".0.0badf00d.tmp"}));
  EXPECT_EQ(remove_stale_temporaries(dir / "missing"), 0u);
}

TEST_F(StaleTemporaries, AWriteIntoTheFolderSweepsThem) {
  const std::string dead = std::to_string(ended_process());
  put(".settings.json." + dead + ".3.a12db2eb.tmp");
  put(".pending-launcher.exe." + dead + ".0.848e4a0f.tmp");
  ASSERT_TRUE(write_file_atomically(dir / "profile.json", "{}"));
  EXPECT_EQ(names(), std::set<std::string>{"profile.json"});
}

}  // namespace
}  // namespace omra::platform
