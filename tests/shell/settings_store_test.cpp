/*
 * Checks how launcher settings are loaded, migrated and saved as settings.json in a data folder.
 * Loading always yields usable settings: a missing or unusable file reads as the defaults, and a
 * file without the migration flag has its channel reset to stable once and is then saved. Saving
 * must put a complete new file in place of the old one, so a failed save leaves the old text and a
 * reader never meets half a document. The fixture looks at the raw file, its identity and any
 * stray files beside it to prove this.
 */
#include "shell/settings_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "support/file_size_limit.hpp"
#endif

namespace omra::shell {
namespace {

namespace fs = std::filesystem;
using formats::Channel;
using formats::Settings;

// The exact text a first load leaves on disk. Field order, the two space indent and the missing
// final newline are all part of the comparison.
const char* const pretty_defaults_migrated =
    "{\n"
    "  \"channel\": \"stable\",\n"
    "  \"migrated_default_stable\": true,\n"
    "  \"extra_jvm_args\": \"\",\n"
    "  \"wrapper_command\": \"\",\n"
    "  \"max_heap_mb\": null\n"
    "}";

// Works in a fresh folder for each test and reads or writes settings.json directly, going round
// the store that is being tested.
class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("omra-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removes what a killed run may have left, because a settings file already there would turn a
    // first load into an ordinary one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(std::string_view text) {
    // Binary mode keeps the bytes as given; text mode on Windows would turn each newline into two
    // bytes.
    std::ofstream(dir_ / "settings.json", std::ios::binary) << text;
  }
  std::string file() const {
    std::ifstream in(dir_ / "settings.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The file's identity, which a rewrite through a new file changes.
  std::uint64_t inode() const {
#ifdef _WIN32
    // Asks for no access rights, which is enough to query the file's identity, and shares
    // everything so that it does not hold off other users of the file.
    HANDLE file = ::CreateFileW((dir_ / "settings.json").c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    if (file == INVALID_HANDLE_VALUE) return 0;
    ::GetFileInformationByHandle(file, &info);
    ::CloseHandle(file);
    // Windows gives the index as two 32 bit halves; the high one is shifted up to make a single
    // number.
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
#else
    // Zeroed first, so a failed stat yields 0 rather than a random identity.
    struct stat st {};
    ::stat((dir_ / "settings.json").c_str(), &st);
    return st.st_ino;
#endif
  }
  // Lists everything beside settings.json, such as a temporary file that a save did not remove.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != "settings.json") out.push_back(e.path().filename().string());
    return out;
  }

  fs::path dir_;
};

TEST_F(SettingsStoreTest, FirstLoadStoresTheMigratedDefaults) {
  Settings s = shell::load_settings(dir_);
  EXPECT_EQ(s.channel, Channel::stable);
  EXPECT_TRUE(s.migrated_default_stable);
  EXPECT_EQ(s.extra_jvm_args, "");
  EXPECT_EQ(s.wrapper_command, "");
  EXPECT_EQ(s.max_heap_mb, std::nullopt);
  // The load itself wrote this file, with the flag already set, so the migration will not run
  // again.
  EXPECT_EQ(file(), pretty_defaults_migrated);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(SettingsStoreTest, UnusableFilesReadAsTheDefaults) {
  // One bad part spoils the whole file: a negative heap size also loses the other fields. In most
  // rows the migration flag is true, so the rewrite checked below comes from the file being
  // unusable, not from a pending migration.
  const char* cases[] = {
      "{\"channel\":\"Beta\",\"migrated_default_stable\":true}",  // not an exact variant
      "\xEF\xBB\xBF{\"channel\":\"beta\",\"migrated_default_stable\":true}",  // byte-order mark
      "{\"channel\":\"beta\",\"migrated_default_stable\":true} x",  // text after the value
      "{\"max_heap_mb\":-5,\"migrated_default_stable\":true}",
      "{\"extra_jvm_args\":\"\xff\",\"migrated_default_stable\":true}",  // not UTF-8
      "",
  };
  for (const char* text : cases) {
    write(text);
    Settings s = shell::load_settings(dir_);
    EXPECT_EQ(s.channel, Channel::stable) << text;
    EXPECT_EQ(s.max_heap_mb, std::nullopt) << text;
    // The unusable text is replaced on disk as well, so the next load finds a good file.
    EXPECT_EQ(file(), pretty_defaults_migrated) << text;
  }
}

TEST_F(SettingsStoreTest, MigrationResetsTheChannelOnceAndKeepsTheRest) {
  // Has no migration flag, which counts as not yet migrated. The channel goes from beta to stable,
  // while the JVM arguments and the heap size must survive.
  write(R"({"channel":"beta","extra_jvm_args":"-XX:+UseG1GC","max_heap_mb":6144})");
  Settings s = shell::load_settings(dir_);
  EXPECT_EQ(s.channel, Channel::stable);
  EXPECT_TRUE(s.migrated_default_stable);
  EXPECT_EQ(s.extra_jvm_args, "-XX:+UseG1GC");
  EXPECT_EQ(s.max_heap_mb, 6144u);
  EXPECT_EQ(file(), formats::serialize_settings_pretty(s));
}

TEST_F(SettingsStoreTest, AMigratedFileIsReadWithoutWriting) {
  write(R"({"channel":"beta","migrated_default_stable":true})");
  // Equal text alone would not show that nothing was written, since a rewrite could produce the
  // same bytes. A new file put in its place would change this number.
  const std::uint64_t before = inode();
  Settings s = shell::load_settings(dir_);
  EXPECT_EQ(s.channel, Channel::beta);
  EXPECT_EQ(file(), R"({"channel":"beta","migrated_default_stable":true})");
  EXPECT_EQ(inode(), before);
}

// A file size limit is how a full disk is played, and Windows has none.
#ifndef _WIN32
TEST_F(SettingsStoreTest, AFailedMigrationSaveLeavesTheFileAndStillMigrates) {
  const char* old = R"({"channel":"dev"})";
  // Written before the limit takes effect, as its 17 bytes would not fit under a limit of 8.
  write(old);
  // A file size limit below the record's size makes every save fail half-way.
  test::FileSizeLimit limit(8);
  // The second round starts from the same old file, because the first could not save, so it has to
  // migrate again in memory.
  for (int i = 0; i < 2; ++i) {
    Settings s = shell::load_settings(dir_);
    EXPECT_EQ(s.channel, Channel::stable);
    EXPECT_TRUE(s.migrated_default_stable);
  }
  EXPECT_EQ(file(), old);
  auto saved = shell::save_settings(dir_, Settings{});
  ASSERT_FALSE(saved.has_value());
  // Linux reports a write past the limit as EFBIG, number 27.
  EXPECT_EQ(saved.error(), "File too large (os error 27)");
  EXPECT_EQ(file(), old);
  // The one entry left is settings.json, so the half-written new file was removed after the
  // failure.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}
#endif

TEST_F(SettingsStoreTest, SaveCreatesTheFolderAndWritesThePrettyForm) {
  // Neither level exists yet, so saving has to create both.
  fs::path nested = dir_ / "a" / "b";
  Settings s{Channel::dev, true, "-Xss2m", "gamemoderun", 4096};
  ASSERT_TRUE(shell::save_settings(nested, s).has_value());
  std::ifstream in(nested / "settings.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(
      ss.str(),
      "{\n  \"channel\": \"dev\",\n  \"migrated_default_stable\": true,\n  \"extra_jvm_args\": "
      "\"-Xss2m\",\n  \"wrapper_command\": \"gamemoderun\",\n  \"max_heap_mb\": 4096\n}");

  // A regular file stands where a parent folder is needed, so the folder cannot be made and the
  // save must report an error.
  std::ofstream(dir_ / "blocker") << "x";
  EXPECT_FALSE(shell::save_settings(dir_ / "blocker" / "data", s).has_value());
}

// Loads racing changes never see a half-written file, so they never fall back to the
// defaults and save those over the user's options.
TEST_F(SettingsStoreTest, LoadsRacingChangesNeverLoseTheOptions) {
  // The migration flag is set, so a load has no reason to reset the channel. Any other channel
  // seen later means that a load fell back to the defaults.
  Settings initial{Channel::beta, true, "-Xinitial", "wrap", 4096};
  ASSERT_TRUE(shell::save_settings(dir_, initial).has_value());
  std::atomic<int> lost{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < 100; ++i) {
        // Each writer changes just the JVM arguments, so the heap size, wrapper and channel must
        // come through all 400 updates unchanged.
        auto r = shell::update_settings(dir_, [&](Settings& s) {
          s.extra_jvm_args = "-Xw" + std::to_string(w) + "-" + std::to_string(i);
        });
        if (!r) ++lost;
      }
    });
  }
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        Settings s = shell::load_settings(dir_);
        // Every value here differs from its default, so a load that fell back to the defaults is
        // caught by any of them.
        if (s.max_heap_mb != 4096u || s.wrapper_command != "wrap" || s.channel != Channel::beta ||
            s.extra_jvm_args.empty())
          ++lost;
      }
    });
  }
  // Plain readers of the file (another process reading it) see whole documents only. On
  // Windows a reader that opens the file without delete sharing, as these streams do, holds
  // off the replace instead: the save then fails with the system's text, which is not a loss.
#ifndef _WIN32
  threads.emplace_back([&] {
    while (!stop) {
      std::ifstream in(dir_ / "settings.json", std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      // A file cut off half-way, or one that is missing for a moment, would not parse and counts
      // as a loss.
      if (!formats::deserialize_settings(ss.str())) ++lost;
    }
  });
#endif
  // The writers are the first four threads. They are joined before stop is set, so the readers
  // keep loading for as long as changes are made.
  for (int w = 0; w < 4; ++w) threads[static_cast<std::size_t>(w)].join();
  stop = true;
  for (std::size_t i = 4; i < threads.size(); ++i) threads[i].join();

  EXPECT_EQ(lost.load(), 0);
  Settings final_settings = shell::load_settings(dir_);
  EXPECT_EQ(final_settings.max_heap_mb, 4096u);
  // Which writer came last is unknown, so the file is compared with what it loads as, not with a
  // fixed text.
  EXPECT_EQ(file(), formats::serialize_settings_pretty(final_settings));
  EXPECT_TRUE(leftovers().empty());
}

TEST(ParseChannel, TrimsLowersAndDefaultsToStable) {
  struct Case {
    std::string text;
    Channel expected;
  };
  // Trimming follows Unicode white space, so the no-break space, U+3000 and U+2029 are removed
  // from the ends. A space inside the word stays and makes it unknown, and an unknown word gives
  // stable instead of an error.
  const Case cases[] = {
      {" DEV\n", Channel::dev},
      {"Beta", Channel::beta},
      {"beta", Channel::beta},
      {"dev2", Channel::stable},
      {"", Channel::stable},
      {"stable", Channel::stable},
      {"nightly", Channel::stable},
      {"\u00A0dev\u00A0", Channel::dev},
      {"\u3000beta\u2029", Channel::beta},
      {"d ev", Channel::stable},
      {"DEV\u200B", Channel::stable},  // zero-width space is no white space
  };
  for (const auto& c : cases) EXPECT_EQ(shell::parse_channel(c.text), c.expected) << c.text;
}

// These are the same words that the settings file stores for the channel.
TEST(ChannelText, LowerCaseWords) {
  EXPECT_EQ(shell::channel_text(Channel::stable), "stable");
  EXPECT_EQ(shell::channel_text(Channel::beta), "beta");
  EXPECT_EQ(shell::channel_text(Channel::dev), "dev");
}

}  // namespace
}  // namespace omra::shell
