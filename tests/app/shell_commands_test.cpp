// The shell's own commands, called by name through the dispatcher as a page calls them.
// Only the shell's registration is used, so features added to the table change nothing here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/app_commands.hpp"
#include "app/system_commands.hpp"
#include "shell/launch_options.hpp"
#include "shell/settings_store.hpp"
#include "support/awaited_reply.hpp"
#include "support/recording_app_handle.hpp"

namespace omra::app {
namespace {

namespace fs = std::filesystem;
using U = std::unexpected<std::string>;

// Stands in for the system's link opener. A URL is recorded before failure is looked at, so a
// refused open shows up in opened as well.
class FakeLinkOpener : public platform::LinkOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) override {
    opened.emplace_back(url);
    if (failure) return std::unexpected(*failure);
    return {};
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

// Gives a test its own folder tree and a table holding the shell's commands. A test arranges files
// under base_ or swaps a member, calls commands by name, then compares the reply and what is on
// disk. A good reply is JSON text, so a string answer keeps its quotes; U wraps an error, which is
// plain text.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests of one process apart.
    base_ = fs::temp_directory_path() /
            ("omra-shell-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left, since several tests check
    // that a file does not exist.
    fs::remove_all(base_);
    // Just the install folder is made. The omra folder inside it is left out, so tests can see
    // whether a command creates it.
    fs::create_directories(base_ / "install");
    config_.portal_url = "https://portal.example/sub";
    folders_.emplace(shell::Folders::with_launcher_dir(base_ / "install", base_ / "roaming"));
    build();
  }
  void TearDown() override { fs::remove_all(base_); }

  // Registers the commands afresh from the current members. Tests that replace folders_, memory_
  // or version_ call it again afterwards.
  void build() {
    // Starts from an empty table so that a second build does not add the same names twice.
    table_ = shell::CommandTable();
    shell::CommandDeps deps{config_, *folders_, rt_, links_};
    // The lambdas read the members through this when they run, so no copy of the value is kept
    // here.
    deps.memory_status = [this] { return memory_; };
    deps.windows_version = [this] { return version_; };
    register_app_commands(table_, deps);
  }

  // Sends one command through the table as the main window would and blocks until its reply
  // reaches the sink. args_json must be valid JSON, because the parsed value is read straight
  // after the check.
  shell::Reply call(const std::string& name, std::string_view args_json = "{}") {
    auto args = json::parse_value(args_json);
    EXPECT_TRUE(args.has_value());
    test::AwaitedReply answer;
    table_.handle(shell::Call{name, *args, "main", answer.sink()}, app_, rt_.tasks());
    return answer.wait(name);
  }

  // The data folder used while the launcher's own folder can hold it. Tests with other folder
  // sources work out their own path.
  fs::path root() const { return base_ / "install" / "omra"; }
  // Returns the file's exact bytes, so two calls can show that nothing was rewritten. A file that
  // cannot be opened gives an empty string.
  std::string settings_file() const {
    std::ifstream in(root() / "settings.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path base_;
  Config config_;
  // Optional because it can be built only once base_ is known, and because tests replace it with
  // emplace.
  std::optional<shell::Folders> folders_;
  runtime::Runtime rt_;
  FakeLinkOpener links_;
  platform::MemoryStatus memory_;
  // Starts as the read error, so a test that wants a version has to set one.
  std::expected<platform::WindowsVersion, std::string> version_ =
      std::unexpected(std::string(platform::os_version_error));
  // Declared after the members its commands were registered with, so it is destroyed before them.
  shell::CommandTable table_;
  test::RecordingAppHandle app_;
};

// The whole list is compared, so adding, removing or moving a command in the registration has to
// be matched here.
TEST_F(ShellCommands, RegistersTheShellCommandsInTableOrder) {
  EXPECT_EQ(table_.names(),
            (std::vector<std::string>{"get_paths", "get_channel", "set_channel",
                                      "get_launch_options", "set_launch_options",
                                      "check_windows_supported", "open_subportal"}));
}

// Nothing exists under root() yet. Asking for the paths is enough to write settings.json, and the
// game folder is the install folder itself, with omra inside it as the root.
TEST_F(ShellCommands, FirstStartAnswersStableAndCreatesTheSettings) {
  std::string install = (base_ / "install").string(), data = root().string();
  EXPECT_EQ(call("get_paths"), shell::Reply(R"({"game_dir":")" + install + R"(","root":")" + data +
                                            R"(","channel":"stable"})"));
  EXPECT_TRUE(fs::exists(root() / "settings.json"));
  EXPECT_EQ(call("get_channel"), shell::Reply(R"("stable")"));
}

TEST_F(ShellCommands, AFolderInTheSettingsFilesPlaceReadsAsTheDefaultRecord) {
  // A folder cannot be read as a file, and the inner folder keeps it from being removed as an
  // empty one. The call still answers the default instead of an error.
  fs::create_directories(root() / "settings.json" / "inside");
  EXPECT_EQ(call("get_channel"), shell::Reply(R"("stable")"));
}

TEST_F(ShellCommands, SetChannelStoresParsesAndCreatesTheGameFolder) {
  // Spaces are trimmed and case is ignored, so " BETA " is stored and answered as beta.
  EXPECT_EQ(call("set_channel", R"({"channel":" BETA "})"), shell::Reply(R"("beta")"));
  EXPECT_TRUE(fs::is_directory(root() / "game-beta"));
  // Setting the channel makes that channel's game folder but not the cache folder.
  EXPECT_FALSE(fs::exists(root() / "cache"));
  EXPECT_EQ(shell::load_settings(root()).channel, formats::Channel::beta);
  EXPECT_EQ(call("get_channel"), shell::Reply(R"("beta")"));

  // An unknown or empty name is not refused: it falls back to stable, whose folder is game with no
  // suffix.
  EXPECT_EQ(call("set_channel", R"({"channel":"nightly"})"), shell::Reply(R"("stable")"));
  EXPECT_EQ(call("set_channel", R"({"channel":""})"), shell::Reply(R"("stable")"));
  EXPECT_TRUE(fs::is_directory(root() / "game"));
}

TEST_F(ShellCommands, AnExplicitChannelSurvivesTheMigration) {
  fs::create_directories(root());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // command runs. The record has no migration mark, which makes it count as not yet migrated.
  std::ofstream(root() / "settings.json") << R"({"channel":"beta","max_heap_mb":3000})";
  EXPECT_EQ(call("set_channel", R"({"channel":"dev"})"), shell::Reply(R"("dev")"));
  // A migration that ran now would put the channel back to stable, so dev must still be the
  // answer. The mark is stored with the choice, and the heap size from the old record is kept.
  EXPECT_EQ(call("get_channel"), shell::Reply(R"("dev")"));
  auto s = shell::load_settings(root());
  EXPECT_TRUE(s.migrated_default_stable);
  EXPECT_EQ(s.max_heap_mb, 3000u);
}

TEST_F(ShellCommands, SetChannelWithoutItsArgumentChangesNothing) {
  EXPECT_EQ(call("set_channel"),
            shell::Reply(U("invalid args `channel` for command `set_channel`: command set_channel "
                           "missing required key channel")));
  // The argument is checked before any folder is touched, so not even the data folder appears.
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(ShellCommands, SetChannelKeepsTheChoiceWhenTheGameFolderCannotBeMade) {
  fs::create_directories(root());
  // A plain file where the game folder belongs makes creating that folder fail.
  std::ofstream(root() / "game-dev") << "x";
  auto r = call("set_channel", R"({"channel":"dev"})");
  EXPECT_EQ(r, shell::Reply(U("Not a directory (os error 20)")));
  // The channel is saved before the folder is made, so the caller gets an error although the
  // choice is already stored.
  EXPECT_EQ(shell::load_settings(root()).channel, formats::Channel::dev);
}

// With no executable path, the data folder moves to the roaming folder, and game_dir becomes the
// game folder inside it instead of the install folder.
TEST_F(ShellCommands, GetPathsWithoutAnExecutableFolderAnswersTheGameFolder) {
  shell::FolderSources s;
  s.executable_path = []() -> std::expected<fs::path, std::string> {
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  s.roaming_dir = [this]() -> std::optional<fs::path> { return base_ / "roaming"; };
  folders_.emplace(s);
  build();
  std::string data = (base_ / "roaming" / "omra").string();
  EXPECT_EQ(call("get_paths"), shell::Reply(R"({"game_dir":")" + data + R"(/game","root":")" +
                                            data + R"(","channel":"stable"})"));
}

// Both places for the data folder are ruled out: a file blocks omra beside the executable, and
// there is no roaming folder. The set commands get valid arguments, so the folder error is the one
// that shows.
TEST_F(ShellCommands, FolderErrorsAreAnsweredAsTheirText) {
  shell::FolderSources s;
  s.executable_path = [this]() -> std::expected<fs::path, std::string> {
    return base_ / "install" / "exe";
  };
  s.roaming_dir = []() -> std::optional<fs::path> { return std::nullopt; };
  std::ofstream(base_ / "install" / "omra") << "x";
  folders_.emplace(s);
  build();
  for (const char* name : {"get_paths", "get_channel", "get_launch_options"})
    EXPECT_EQ(call(name), shell::Reply(U("no data_dir available"))) << name;
  EXPECT_EQ(call("set_channel", R"({"channel":"dev"})"), shell::Reply(U("no data_dir available")));
  EXPECT_EQ(call("set_launch_options", R"({"extraJvmArgs":"","wrapperCommand":""})"),
            shell::Reply(U("no data_dir available")));
}

// The expected heaps fit one rule: take free memory less 1024 MB, use 60 percent rounded down, cap
// it by a tier chosen from total memory, and give at least 2048.
TEST(AutoHeapFromRam, TiersCappedByTheFreeMemory) {
  struct Case {
    std::string meminfo;
    std::uint64_t total;
    std::uint64_t heap;
  };
  // Builds meminfo text from sizes in MB. MemFree is a tiny 1 kB, so reading it in place of
  // MemAvailable would give wrong results.
  auto mi = [](std::uint64_t total_mb, std::uint64_t avail_mb) {
    return "MemTotal:       " + std::to_string(total_mb * 1024) +
           " kB\nMemFree:  1 kB\nMemAvailable:   " + std::to_string(avail_mb * 1024) + " kB\n";
  };
  // With 9000 MB free, (9000 - 1024) * 0.6 = 4785.6, so 4785. The pairs 7167/7168 and 32767/32768
  // sit on either side of a tier edge: at 7167 the cap of 3072 applies, while at 7168 the budget
  // of 3585 fits. For 3000 MB the budget of 1185 is raised to 2048.
  const Case cases[] = {
      {mi(16384, 9000), 16384, 4785},
      {mi(8192, 2000), 8192, 2048},
      {mi(65536, 60000), 65536, 8192},
      {mi(7167, 7000), 7167, 3072},
      {mi(7168, 7000), 7168, 3585},
      {mi(3000, 3000), 3000, 2048},
      {mi(32768, 32768), 32768, 8192},
      {mi(32767, 32767), 32767, 7168},
      {mi(8192, 1000), 8192, 2048},              // below 1 GB free: no budget
      {"", 8192, 2048},                          // nothing readable: 8192 total, half of it free
      {"MemTotal: 16777216 kB\n", 16384, 4300},  // free unknown: half the total
  };
  for (const auto& c : cases) {
    auto h = shell::auto_heap_from_ram(platform::parse_meminfo(c.meminfo));
    EXPECT_EQ(h.total_ram_mb, c.total) << c.meminfo;
    EXPECT_EQ(h.auto_heap_mb, c.heap) << c.meminfo;
  }
  // Bytes are divided down to whole MB.
  EXPECT_EQ(shell::auto_heap_from_ram(platform::MemoryStatus{1048575, 0}).total_ram_mb, 0u);
}

TEST_F(ShellCommands, LaunchOptionsRoundTrip) {
  // 9216000 kB is 9000 MB, the same figures as the first automatic heap case, hence 4785 again.
  memory_ = platform::parse_meminfo("MemTotal: 16777216 kB\nMemAvailable: 9216000 kB\n");
  build();
  EXPECT_EQ(
      call("get_launch_options"),
      shell::Reply(
          R"({"totalRamMb":16384,"autoHeapMb":4785,"maxHeapMb":null,"extraJvmArgs":"","wrapperCommand":""})"));

  // Stored first, so that saving the launch options has another setting it could overwrite by
  // mistake.
  EXPECT_EQ(call("set_channel", R"({"channel":"beta"})"), shell::Reply(R"("beta")"));
  // The texts carry spaces, a line break and a no-break space at their ends. All of these are
  // trimmed, while the text between them is kept.
  EXPECT_EQ(call("set_launch_options",
                 "{\"maxHeapMb\":1024,\"extraJvmArgs\":\"  -XX:+UseZGC "
                 "\\n\",\"wrapperCommand\":\"\\u00a0prime-run\"}"),
            shell::Reply("null"));
  EXPECT_EQ(
      call("get_launch_options"),
      shell::Reply(
          R"({"totalRamMb":16384,"autoHeapMb":4785,"maxHeapMb":1024,"extraJvmArgs":"-XX:+UseZGC","wrapperCommand":"prime-run"})"));
  // The channel is not touched.
  EXPECT_EQ(shell::load_settings(root()).channel, formats::Channel::beta);
}

// 1024 is the smallest size kept; 1023 and 0 are accepted but stored as no value. The 0 follows
// the 1024 on purpose, as it must clear a stored size. 4294967295 is the largest value of the
// type.
TEST_F(ShellCommands, SmallHeapSizesMeanAutomatic) {
  struct Case {
    const char* max;
    std::optional<std::uint32_t> stored;
  };
  const Case cases[] = {{"1023", std::nullopt},
                        {"1024", 1024u},
                        {"0", std::nullopt},
                        {"null", std::nullopt},
                        {"4294967295", 4294967295u}};
  for (const auto& c : cases) {
    std::string args =
        std::string(R"({"maxHeapMb":)") + c.max + R"(,"extraJvmArgs":"","wrapperCommand":""})";
    ASSERT_EQ(call("set_launch_options", args), shell::Reply("null")) << c.max;
    EXPECT_EQ(shell::load_settings(root()).max_heap_mb, c.stored) << c.max;
  }
}

// A good record is saved first so that there is something to damage. The second bad call carries a
// valid heap of 4096 and lacks another argument, which shows that nothing is written until all
// arguments have been read.
TEST_F(ShellCommands, ABadHeapArgumentStoresNothing) {
  ASSERT_EQ(
      call("set_launch_options", R"({"maxHeapMb":2048,"extraJvmArgs":"-a","wrapperCommand":""})"),
      shell::Reply("null"));
  std::string before = settings_file();
  EXPECT_EQ(
      call("set_launch_options", R"({"maxHeapMb":-1,"extraJvmArgs":"","wrapperCommand":""})"),
      shell::Reply(U("invalid args `maxHeapMb` for command `set_launch_options`: invalid value: "
                     "integer `-1`, expected u32")));
  EXPECT_EQ(call("set_launch_options", R"({"maxHeapMb":4096,"wrapperCommand":""})"),
            shell::Reply(U("invalid args `extraJvmArgs` for command `set_launch_options`: command "
                           "set_launch_options missing required key extraJvmArgs")));
  EXPECT_EQ(settings_file(), before);
}

TEST_F(ShellCommands, StoredHeapAbsentOrNullReadsAsNull) {
  fs::create_directories(root());
  for (const char* text : {R"({"migrated_default_stable":true,"max_heap_mb":null})",
                           R"({"migrated_default_stable":true})"}) {
    // Opening the stream truncates the file, so the second round does not see the first record.
    std::ofstream(root() / "settings.json") << text;
    auto r = call("get_launch_options");
    ASSERT_TRUE(r.has_value());
    // The key must be present with null in both rounds; leaving it out of the answer would fail
    // here.
    EXPECT_NE(r->find(R"("maxHeapMb":null)"), std::string::npos) << *r;
  }
}

TEST(WindowsSupport, NamesAndSupport) {
  struct Case {
    platform::WindowsVersion v;
    bool supported;
    const char* version;
  };
  // Build numbers decide within version 10: 22000 is already named Windows 11, 20348 is still
  // Windows 10, and support begins somewhere after 17134 and no later than 17763. A major version
  // of 11 is supported even at build 100, but has no name of its own, like 6.0 and 5.1.
  const Case cases[] = {
      {{10, 0, 22631}, true, "Windows 11 (build 22631)"},
      {{10, 0, 22000}, true, "Windows 11 (build 22000)"},
      {{10, 0, 17763}, true, "Windows 10 (build 17763)"},
      {{10, 0, 17134}, false, "Windows 10 (build 17134)"},
      {{10, 0, 20348}, true, "Windows 10 (build 20348)"},
      {{6, 3, 9600}, false, "Windows 8.1 (build 9600)"},
      {{6, 2, 9200}, false, "Windows 8 (build 9200)"},
      {{6, 1, 7601}, false, "Windows 7 (build 7601)"},
      {{6, 0, 6002}, false, "Windows (build 6002)"},
      {{11, 0, 100}, true, "Windows (build 100)"},
      {{5, 1, 2600}, false, "Windows (build 2600)"},
  };
  for (const auto& c : cases) {
    auto s = windows_support(c.v);
    EXPECT_EQ(s.supported, c.supported) << c.version;
    EXPECT_EQ(s.version, c.version);
  }
}

TEST_F(ShellCommands, WindowsCheck) {
  // version_ still holds its starting error, which the command passes on as its own.
  EXPECT_EQ(call("check_windows_supported"), shell::Reply(U("could not read OS version")));
  version_ = platform::WindowsVersion{10, 0, 22631};
  build();
  // The j delimiter is needed because the text holds a closing bracket followed by a quote, which
  // would end a plain raw string early.
  EXPECT_EQ(call("check_windows_supported"),
            shell::Reply(R"j({"supported":true,"version":"Windows 11 (build 22631)"})j"));
}

TEST_F(ShellCommands, OpenSubportalOpensThePortalOfTheBuild) {
  // The path argument has no effect: the link opened comes from the config, so a page cannot
  // choose what is launched.
  EXPECT_EQ(call("open_subportal", R"({"path":"file:///etc/passwd"})"), shell::Reply("null"));
  EXPECT_EQ(links_.opened, (std::vector<std::string>{"https://portal.example/sub"}));
  // Set between the calls without a rebuild, as the opener looks at it on each open. Its text must
  // come back unchanged.
  links_.failure =
      "failed to open https://portal.example/sub: No such file or directory (os error 2)";
  EXPECT_EQ(call("open_subportal"), shell::Reply(U(*links_.failure)));
}

}  // namespace
}  // namespace omra::app
