// The update install through the `invoke` harness with --launcher-dir: the harness acts on
// that folder as the launcher acts on its own, never on the harness program itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "release_host.hpp"
#include "test_files.hpp"

extern char** environ;

namespace omra::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeResponse;
using test::ReleaseHost;

struct InvokeRun {
  int exit_code = -1;
  std::string out;
};

InvokeRun invoke(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<std::string> store{OMRA_INVOKE_TOOL};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  const fs::path out = scratch / "stdout";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  InvokeRun run;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = test::read_file(out);
  return run;
}

class UpdaterInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(launcher);
    test::write_file(launcher / "omra-launcher", "the old launcher");
    host.serve_list(ReleaseHost::list_json("0.1.25", host.base() + "/download/omra-0.1.25.exe",
                                           host.key().sign(payload)));
    host.serve("/launcher/download/omra-0.1.25.exe", FakeResponse::text(200, payload));
  }

  InvokeRun install() {
    const std::string file_host = host.base().substr(0, host.base().size() - 9);  // "/launcher"
    return invoke(
        {"--launcher-dir", launcher.string(), "--data-dir", (scratch / "data").string(),
         "--file-host", file_host, "--release-key", host.key().public_key_b64(), "install_update",
         R"({"info":{"available":true,"current_version":"0.1.24",)"
         R"("latest_version":"0.1.25","notes":"","url":"","sig":""}})"},
        scratch.path());
  }

  test::TempFolder scratch{"omra-updater-invoke"};
  fs::path launcher = scratch / "launcher";
  ReleaseHost host;
  const std::string payload = std::string(4096, 'N') + "the new launcher";
};

TEST_F(UpdaterInvokeTest, ALauncherFolderThatCannotBeWrittenGetsTheManualInstallText) {
  // A folder where the probe file would go: the probe cannot be created.
  fs::create_directories(launcher / ".quill-write-probe");
  const std::string tool_before = test::read_file(OMRA_INVOKE_TOOL);
  InvokeRun run = install();
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.out.find("Доступна версия 0.1.25. Лаунчер установлен из пакета"), std::string::npos)
      << run.out;
  EXPECT_EQ(host.requests_for("/launcher/download/omra-0.1.25.exe"), 0u);
  EXPECT_EQ(test::read_file(OMRA_INVOKE_TOOL), tool_before);
}

TEST_F(UpdaterInvokeTest, ASignedUpdateReplacesTheLauncherInTheFolderNotTheHarness) {
  const std::string tool_before = test::read_file(OMRA_INVOKE_TOOL);
  const fs::path tool_dir = fs::path(OMRA_INVOKE_TOOL).parent_path();
  InvokeRun run = install();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_TRUE(test::wait_until(
      [&] { return test::read_file(launcher / "omra-launcher") == payload; }, 60s));
  EXPECT_EQ(test::read_file(OMRA_INVOKE_TOOL), tool_before);
  EXPECT_FALSE(fs::exists(tool_dir / "pending-launcher.exe"));
}

}  // namespace
}  // namespace omra::updater
