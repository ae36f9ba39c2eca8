// A real self-update: a copy of this test program plays the running launcher, installs a
// newer build from the fake release host, starts the swap script and ends itself; the
// script puts the new build in place and starts it, and the new build leaves a marker.
// Both roles are chosen by the environment before any test runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/executable_path.hpp"
#include "support/recording_app_handle.hpp"
#include "support/spawned_program.hpp"
#include "updater/release_host.hpp"
#include "updater/swap_runner.hpp"
#include "updater/test_files.hpp"
#include "updater/update_install.hpp"

namespace omra::updater {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* role_variable = "OMRA_UPDATER_TEST_ROLE";
constexpr const char* base_variable = "OMRA_UPDATER_TEST_FILE_HOST";
constexpr const char* key_variable = "OMRA_UPDATER_TEST_RELEASE_KEY";
constexpr const char* marker_variable = "OMRA_UPDATER_TEST_MARKER";

[[noreturn]] void play_running_launcher() {
  Config config;
  config.version = "0.1.24";
  config.file_host_base_url = std::getenv(base_variable);
  config.release_pubkey_b64 = std::getenv(key_variable);
  // The swap script starts the new build with this process's environment.
  ::setenv(role_variable, "new-launcher", 1);

  test::RecordingAppHandle app;
  formats::UpdateInfo info;
  info.available = true;
  info.current_version = config.version;
  info.latest_version = "0.1.25";
  const InstallEnv env{config, app, platform::current_executable_path, system_swap_runner(),
                       end_launcher_process};
  auto result = install_update(info, env);
  std::fprintf(stderr, "install failed: %s\n",
               result ? "returned" : result.error().display().c_str());
  std::_Exit(3);
}

[[noreturn]] void play_new_launcher() {
  const fs::path marker = std::getenv(marker_variable);
  auto self = platform::current_executable_path();
  test::write_file(marker.string() + ".tmp", self ? self->string() : self.error());
  fs::rename(marker.string() + ".tmp", marker);
  std::_Exit(0);
}

class RoleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* role = std::getenv(role_variable);
    if (!role) return;
    if (std::string_view(role) == "running-launcher") play_running_launcher();
    if (std::string_view(role) == "new-launcher") play_new_launcher();
  }
};

[[maybe_unused]] ::testing::Environment* const role_environment =
    ::testing::AddGlobalTestEnvironment(new RoleEnvironment);

TEST(SelfUpdateEndToEndTest, ReplacesTheRunningLauncherAndStartsTheNewOne) {
  test::TempFolder folder("self-update");
  auto self = platform::current_executable_path();
  ASSERT_TRUE(self.has_value()) << self.error();
  const std::string current_build = test::read_file(*self);
  // The new build runs like this one; the trailer makes its bytes tell them apart.
  const std::string new_build = current_build + "\nnew build 0.1.25\n";
  const fs::path launcher = folder / "Omra Launcher (1)";
  test::write_file(launcher, current_build, fs::perms::owner_all);
  const fs::path marker = folder / "started";

  test::ReleaseHost host;
  const std::string download = "/launcher/download/omra-launcher-0.1.25";
  host.serve_list(test::ReleaseHost::list_json(
      "0.1.25", host.base() + "/download/omra-launcher-0.1.25", host.key().sign(new_build)));
  host.serve(download, test::FakeResponse::text(200, new_build));

  test::SpawnOptions options;
  options.set_environment = {std::string(role_variable) + "=running-launcher",
                             std::string(base_variable) + "=" + host.config().file_host_base_url,
                             std::string(key_variable) + "=" + host.key().public_key_b64(),
                             std::string(marker_variable) + "=" + marker.string()};
  test::SpawnedProgram running(launcher.string(), {}, options);
  ASSERT_TRUE(running.started());
  // The launcher ends itself with exit code 0 once the swap is under way.
  EXPECT_EQ(running.wait_for(60s), 0);

  ASSERT_TRUE(test::wait_until([&] { return fs::exists(marker); }, 30s))
      << test::read_file(folder / "swap.log");
  EXPECT_EQ(test::read_file(marker), launcher.string());
  EXPECT_TRUE(test::read_file(launcher) == new_build) << "the launcher file was not replaced";
  EXPECT_TRUE(test::read_file(launcher.string() + ".old") == current_build);
  EXPECT_EQ(
      test::entries(folder.path()),
      (std::set<std::string>{"Omra Launcher (1)", "Omra Launcher (1).old", "started", "swap.log"}));
  const std::string log = test::read_file(folder / "swap.log");
  EXPECT_NE(log.find("] starting new exe\n"), std::string::npos) << log;
  EXPECT_EQ(host.requests_for(download), 1u);
}

}  // namespace
}  // namespace omra::updater
