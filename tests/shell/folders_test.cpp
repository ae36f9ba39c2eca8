/*
 * Checks how the launcher picks its data folder and derives the game, cache and session paths from
 * it. The first choice is an omra folder beside the executable, tried by writing a probe file; if
 * that fails, the omra folder under the roaming folder is used, and if that fails too, the caller
 * gets an error text. Folders takes its inputs through FolderSources, so tests can replace or
 * break each of them. The last tests cover the text forms of paths used for display, with their
 * escapes.
 */
#include "shell/folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "shell/settings_store.hpp"
#include "text/utf8_path.hpp"

namespace omra::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test its own install and roaming folders under the system's temporary folder.
class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run at the same time out of each
    // other's folders.
    base_ = fs::temp_directory_path() /
            ("omra-folders-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name, and its content would change
    // which data folder gets chosen.
    fs::remove_all(base_);
    fs::create_directories(base_ / "install");
    fs::create_directories(base_ / "roaming");
  }
  void TearDown() override { fs::remove_all(base_); }

  Folders folders() const {
    return Folders::with_launcher_dir(base_ / "install", base_ / "roaming");
  }

  fs::path base_;
};

TEST_F(FoldersTest, DataFolderNextToTheExecutableWhenWritable) {
  auto root = folders().resolve_data_root();
  ASSERT_TRUE(root.has_value()) << root.error();
  EXPECT_EQ(*root, base_ / "install" / "omra");
  EXPECT_TRUE(fs::is_directory(*root));
  // The probe file must be gone again, and below, the fallback must not have been created when it
  // was not needed.
  EXPECT_FALSE(fs::exists(*root / ".write-test"));
  EXPECT_FALSE(fs::exists(base_ / "roaming" / "omra"));
}

TEST_F(FoldersTest, FallsBackToTheRoamingFolderWhenTheCandidateIsUnusable) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& install)> block;
  };
  // Three ways to spoil the candidate: omra cannot be made because a file has its name, omra
  // exists but the probe cannot be opened because a folder has its name, or the parent itself is a
  // file.
  const Case cases[] = {
      {"a file named omra", [](const fs::path& d) { std::ofstream(d / "omra") << "x"; }},
      {"a folder in the probe's place",
       [](const fs::path& d) { fs::create_directories(d / "omra" / ".write-test"); }},
      {"a file where the install folder should be",
       [](const fs::path& d) {
         fs::remove_all(d);
         std::ofstream(d) << "x";
       }},
  };
  for (const auto& c : cases) {
    // Both folders are rebuilt for each row, since the previous one left a blocked install folder
    // and a filled fallback. The roaming folder stays absent, so the resolution has to create it
    // as well.
    fs::remove_all(base_ / "install");
    fs::remove_all(base_ / "roaming");
    fs::create_directories(base_ / "install");
    c.block(base_ / "install");
    auto root = folders().resolve_data_root();
    ASSERT_TRUE(root.has_value()) << c.what << ": " << root.error();
    EXPECT_EQ(*root, base_ / "roaming" / "omra") << c.what;
    EXPECT_TRUE(fs::is_directory(*root)) << c.what;
  }
}

// The result is not remembered: the same object moves to the fallback while a file blocks the
// candidate, and goes back once the file is gone.
TEST_F(FoldersTest, ChoosesAgainOnEveryCall) {
  auto f = folders();
  EXPECT_EQ(*f.resolve_data_root(), base_ / "install" / "omra");
  fs::remove_all(base_ / "install" / "omra");
  std::ofstream(base_ / "install" / "omra") << "x";
  EXPECT_EQ(*f.resolve_data_root(), base_ / "roaming" / "omra");
  fs::remove(base_ / "install" / "omra");
  EXPECT_EQ(*f.resolve_data_root(), base_ / "install" / "omra");
}

TEST_F(FoldersTest, NoRoamingFolderIsAnError) {
  std::ofstream(base_ / "install" / "omra") << "x";
  shell::FolderSources s;
  s.executable_path = [&]() -> std::expected<fs::path, std::string> {
    // The file need not exist; only its parent folder counts, and there the name omra is already
    // taken by the file above.
    return base_ / "install" / "exe";
  };
  s.roaming_dir = []() -> std::optional<fs::path> { return std::nullopt; };
  shell::Folders f(s);
  using Result = std::expected<fs::path, std::string>;
  const Result none = std::unexpected(std::string("no data_dir available"));
  EXPECT_EQ(f.resolve_data_root(), none);
  // Both ways of asking give the same error.
  EXPECT_EQ(f.data_root(), none);
}

TEST_F(FoldersTest, AnUncreatableRoamingFolderGivesTheSystemError) {
  // Blocks the candidate, so that the error below can come from the fallback alone.
  std::ofstream(base_ / "install" / "omra") << "x";
  std::ofstream(base_ / "roaming-file") << "x";
  auto f = Folders::with_launcher_dir(base_ / "install", base_ / "roaming-file");
  auto root = f.resolve_data_root();
  ASSERT_FALSE(root.has_value());
  // The fallback would be roaming-file/omra, whose parent is a regular file. Linux reports that as
  // ENOTDIR, number 20.
  EXPECT_EQ(root.error(), "Not a directory (os error 20)");
}

TEST_F(FoldersTest, LauncherFolderErrors) {
  shell::FolderSources broken;
  broken.executable_path = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  broken.roaming_dir = [&]() -> std::optional<fs::path> { return base_ / "roaming"; };
  shell::Folders f(broken);
  EXPECT_EQ(f.launcher_exe_dir().error(), "No such file or directory (os error 2)");
  // The data folder goes straight to the fallback.
  EXPECT_EQ(*f.resolve_data_root(), base_ / "roaming" / "omra");

  shell::FolderSources root_exe = broken;
  // The root has no folder above it, and std::filesystem would return "/" again as its parent, so
  // this case needs an error text of its own.
  root_exe.executable_path = []() -> std::expected<fs::path, std::string> { return fs::path("/"); };
  EXPECT_EQ(shell::Folders(root_exe).launcher_exe_dir().error(),
            "не удалось определить папку лаунчера");

  EXPECT_EQ(*folders().launcher_exe_dir(), base_ / "install");
}

TEST_F(FoldersTest, ChannelFolders) {
  auto f = folders();
  fs::path root = base_ / "install" / "omra";
  struct Case {
    formats::Channel channel;
    const char* game;
  };
  // The channels differ in the game folder alone; root, cache and session file are shared by all
  // three.
  for (auto c : {Case{formats::Channel::stable, "game"}, Case{formats::Channel::beta, "game-beta"},
                 Case{formats::Channel::dev, "game-dev"}}) {
    auto p = f.channel_dirs(c.channel);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->root, root);
    EXPECT_EQ(p->game_dir, root / c.game);
    EXPECT_EQ(p->cache_dir, root / "cache");
    EXPECT_EQ(p->session_file, root / "session.json");
    EXPECT_EQ(p->channel, c.channel);
    // Neither the game nor the cache folder is created here.
    EXPECT_FALSE(fs::exists(p->game_dir));
    EXPECT_FALSE(fs::exists(p->cache_dir));
  }
}

TEST_F(FoldersTest, LauncherDirsFollowTheStoredChannel) {
  auto f = folders();
  fs::path root = base_ / "install" / "omra";
  fs::create_directories(root);
  // The migrated flag matters: without it, loading would reset the channel to stable and this
  // check would see the game folder of that channel.
  std::ofstream(root / "settings.json") << R"({"channel":"dev","migrated_default_stable":true})";
  EXPECT_EQ(f.launcher_dirs()->game_dir, root / "game-dev");
  EXPECT_EQ(f.launcher_dirs()->channel, formats::Channel::dev);

  // A file that cannot be parsed counts as the defaults, so the paths fall back to the stable
  // channel instead of failing.
  std::ofstream(root / "settings.json") << "{not json";
  auto p = f.launcher_dirs();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->channel, formats::Channel::stable);
  EXPECT_EQ(p->game_dir, root / "game");
}

// Makes 16 times 50, or 800, resolutions over one candidate folder. They share one probe name, so
// a thread that finds the probe of another, or finds it already deleted, must not take the folder
// for unwritable.
TEST_F(FoldersTest, SimultaneousResolutionsAllTakeTheCandidate) {
  auto f = folders();
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k) {
        auto root = f.resolve_data_root();
        // A plain counter, because a failure and a wrong folder are equally bad here and the
        // checks are made once, after the joins.
        if (!root || *root != base_ / "install" / "omra") ++elsewhere;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(elsewhere.load(), 0);
  EXPECT_FALSE(fs::exists(base_ / "install" / "omra" / ".write-test"));
}

TEST_F(FoldersTest, PinnedDataFolderSkipsTheProbe) {
  shell::FolderSources s;
  // With the data folder set, the executable and roaming sources can stay empty, as nothing asks
  // for them.
  s.data_root = base_ / "pinned" / "data";
  auto p = shell::Folders(s).launcher_dirs();
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->root, base_ / "pinned" / "data");
  // The pinned folder did not exist before. Reading the channel loads the settings, and a first
  // load creates the folder and stores the defaults in it.
  EXPECT_TRUE(fs::exists(p->root / "settings.json"));
}

TEST(PathsDebugString, DerivedForm) {
  shell::Paths p{"C:\\Games\\Omra\\omra", "C:\\Games\\Omra\\omra\\game-beta",
                 "C:\\Games\\Omra\\omra\\cache", "C:\\Games\\Omra\\omra\\session.json",
                 formats::Channel::beta};
  // Backslashes are doubled in the output, and once more by the C++ literal: a single one in the
  // path appears as four here.
  EXPECT_EQ(shell::debug_string(p),
            "Paths { root: \"C:\\\\Games\\\\Omra\\\\omra\", game_dir: "
            "\"C:\\\\Games\\\\Omra\\\\omra\\\\game-beta\", cache_dir: "
            "\"C:\\\\Games\\\\Omra\\\\omra\\\\cache\", session_file: "
            "\"C:\\\\Games\\\\Omra\\\\omra\\\\session.json\", channel: Beta }");
  p = shell::Paths{text::path_from_utf8("/home/игрок/omra"),
                   text::path_from_utf8("/home/игрок/omra/game"), "/c", "/s",
                   formats::Channel::stable};
  // Letters outside ASCII are printed as they are, not as escapes.
  EXPECT_EQ(shell::debug_string(p),
            "Paths { root: \"/home/игрок/omra\", game_dir: \"/home/игрок/omra/game\", cache_dir: "
            "\"/c\", session_file: \"/s\", channel: Stable }");
  EXPECT_EQ(shell::channel_debug_name(formats::Channel::dev), "Dev");
}

// No byte of a folder name reaches the log line as a raw control character.
TEST(PathsDebugForm, EscapesControlCharacters) {
  const struct {
    std::string path;
    std::string shown;
  } cases[] = {
      {"/a\x1b[31mb", "\"/a\\u{1b}[31mb\""},
      {"/\x01\x1f\x7f", "\"/\\u{1}\\u{1f}\\u{7f}\""},
      {"/c1\xc2\x85\xc2\x9f", "\"/c1\\u{85}\\u{9f}\""},
      {std::string("/nul\0x", 6), "\"/nul\\0x\""},
      {"/t\tr\rn\n", "\"/t\\tr\\rn\\n\""},
      {"/\xc2\xa0é€😀", "\"/\xc2\xa0é€😀\""},
  };
  for (const auto& c : cases) {
    shell::Paths p{text::path_from_utf8(c.path), "/g", "/c", "/s", formats::Channel::stable};
    EXPECT_EQ(shell::debug_string(p), "Paths { root: " + c.shown +
                                          ", game_dir: \"/g\", cache_dir: \"/c\", "
                                          "session_file: \"/s\", channel: Stable }")
        << c.shown;
  }
}

// Each invalid piece becomes U+FFFD, written as EF BF BD in the expected texts, and the valid text
// around it stays.
TEST(PathText, ReplacesBytesThatAreNoUtf8) {
  EXPECT_EQ(shell::path_text(text::path_from_utf8("/home/игрок")), "/home/игрок");
  // Only Linux paths hold bytes that are no UTF-8; Windows paths are UTF-16.
#ifndef _WIN32
  EXPECT_EQ(shell::path_text(std::string("/a\xff"
                                         "b")),
            "/a\xEF\xBF\xBD"
            "b");
  // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids. None of the three bytes can
  // begin a valid character here, so there are three replacements.
  EXPECT_EQ(shell::path_text(std::string("/\xed\xa0\x80")),
            "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // E2 82 is the valid start of a three byte character that was cut short, so the two bytes
  // together give one replacement.
  EXPECT_EQ(shell::path_text(std::string("/\xe2\x82")), "/\xEF\xBF\xBD");
#endif
}

}  // namespace
}  // namespace omra::shell
