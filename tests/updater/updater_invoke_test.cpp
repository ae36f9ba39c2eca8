// The update install through the `invoke` harness with --launcher-dir: the harness acts on
// that folder as the launcher acts on its own, never on the harness program itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "release_host.hpp"
#include "support/harness_run.hpp"
#include "test_files.hpp"
#include "text/utf8_path.hpp"

namespace omra::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeResponse;
using test::ReleaseHost;

test::HarnessRun invoke(const std::vector<std::string>& args) {
  return test::run_harness(OMRA_INVOKE_TOOL, args);
}

// Each test gets a fresh launcher folder and a host offering version 0.1.25, and install() runs
// the harness as a separate process on them. The tests then judge the exit code, the output, the
// requests and the files left behind.
class UpdaterInvokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(launcher);
    test::write_file(launcher / "omra-launcher", "the old launcher");
    // The signature covers exactly the bytes served below. base() already ends in /launcher, so
    // the listed address leads to the path registered there.
    host.serve_list(ReleaseHost::list_json("0.1.25", host.base() + "/download/omra-0.1.25.exe",
                                           host.key().sign(payload)));
    host.serve("/launcher/download/omra-0.1.25.exe", FakeResponse::text(200, payload));
  }

  test::HarnessRun install() {
    // The option takes the server root, so the nine characters of the suffix come off the base
    // address.
    const std::string file_host = host.base().substr(0, host.base().size() - 9);  // "/launcher"
    // The info argument leaves url and sig empty, yet the signed update installs, so both have to
    // come from the host's list. The release key passed here matches the one that signed the
    // payload.
    return invoke({"--launcher-dir", text::path_to_utf8(launcher), "--data-dir",
                   text::path_to_utf8(scratch / "data"), "--file-host", file_host, "--release-key",
                   host.key().public_key_b64(), "install_update",
                   R"({"info":{"available":true,"current_version":"0.1.24",)"
                   R"("latest_version":"0.1.25","notes":"","url":"","sig":""}})"});
  }

  test::TempFolder scratch{"omra-updater-invoke"};
  // Derived from scratch, which therefore has to be declared first.
  fs::path launcher = scratch / "launcher";
  ReleaseHost host;
  // 4096 filler bytes plus 16 of text, 4112 in all, and different from the old launcher's content,
  // so a replacement shows.
  const std::string payload = std::string(4096, 'N') + "the new launcher";
};

TEST_F(UpdaterInvokeTest, ALauncherFolderThatCannotBeWrittenGetsTheManualInstallText) {
  // A folder where the probe file would go: the probe cannot be created.
  fs::create_directories(launcher / ".quill-write-probe");
  // Read before the run, so that a harness overwriting its own program would show up in the
  // comparison at the end.
  const std::string tool_before = test::read_file(OMRA_INVOKE_TOOL);
  test::HarnessRun run = install();
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.out.find("Доступна версия 0.1.25. Лаунчер установлен из пакета"), std::string::npos)
      << run.out;
  // The folder is found unwritable before the download is requested.
  EXPECT_EQ(host.requests_for("/launcher/download/omra-0.1.25.exe"), 0u);
  EXPECT_EQ(test::read_file(OMRA_INVOKE_TOOL), tool_before);
}

TEST_F(UpdaterInvokeTest, ASignedUpdateReplacesTheLauncherInTheFolderNotTheHarness) {
  const std::string tool_before = test::read_file(OMRA_INVOKE_TOOL);
  const fs::path tool_dir = fs::path(OMRA_INVOKE_TOOL).parent_path();
  test::HarnessRun run = install();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The new file may appear after the harness has exited, so the folder is polled for up to 60
  // seconds instead of being read once.
  EXPECT_TRUE(test::wait_until(
      [&] { return test::read_file(launcher / "omra-launcher") == payload; }, 60s));
  EXPECT_EQ(test::read_file(OMRA_INVOKE_TOOL), tool_before);
  EXPECT_FALSE(fs::exists(tool_dir / "pending-launcher.exe"));
}

}  // namespace
}  // namespace omra::updater
