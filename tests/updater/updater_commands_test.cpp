/*
 * Runs the updater commands by name through a command table against a local release host. A test
 * first sets what the host serves, then passes argument JSON to call() and compares the whole
 * reply, either result JSON or error text. The config comes from the host, so the commands'
 * requests reach it and can be counted.
 */
#include "updater/updater_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "json/value.hpp"
#include "platform/link_opener.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"
#include "support/awaited_reply.hpp"
#include "support/recording_app_handle.hpp"
#include "updater/release_host.hpp"
#include "updater/test_files.hpp"

namespace omra::updater {
namespace {

class NoLinks : public platform::LinkOpener {
 public:
  std::expected<void, std::string> open(std::string_view) override { return {}; }
};

class UpdaterCommandsTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so table and deps are ready although they are
  // declared further down.
  UpdaterCommandsTest() { register_updater_commands(table, deps); }

  shell::Reply call(const std::string& name, const std::string& args_json) {
    auto args = json::parse_value(args_json);
    // args_json has to be valid JSON: this check only records a failure, and the value is
    // dereferenced right after.
    EXPECT_TRUE(args.has_value());
    test::AwaitedReply answered;
    table.handle(shell::Call{name, std::move(*args), "main", answered.sink()}, app, rt.tasks());
    // handle() hands the reply to the sink, so the answer is collected here, while answered is
    // still alive.
    return answered.wait(name);
  }

  test::ReleaseHost host;
  Config config = host.config();
  test::TempFolder folder{"commands"};
  shell::Folders folders = shell::Folders::with_launcher_dir(folder.path());
  runtime::Runtime rt;
  NoLinks links;
  // Built from the four members above, so it must stay declared after them, as config must after
  // host.
  shell::CommandDeps deps{config, folders, rt, links};
  shell::CommandTable table;
  test::RecordingAppHandle app;
};

TEST_F(UpdaterCommandsTest, CheckForUpdateAnswersTheUpdateInformation) {
  host.serve_list(R"({"version":"0.1.25","notes":"n"})");
  // The served 0.1.25 is above the current 0.1.24, hence available is true. Keys absent from the
  // list come back as empty strings and an empty changelog.
  EXPECT_EQ(call("check_for_update", "{}"),
            shell::Reply(R"({"available":true,"current_version":"0.1.24","latest_version":)"
                         R"("0.1.25","notes":"n","url":"","sig":"","changelog":[]})"));
  host.serve("/launcher/updates.json", test::FakeResponse::text(404, ""));
  // The same command now fails, so the earlier list was not reused.
  EXPECT_EQ(call("check_for_update", "{}"),
            shell::Reply(std::unexpected(std::string("server: updates.json 404 Not Found"))));
}

TEST_F(UpdaterCommandsTest, InstallUpdateReadsItsInfoArgumentFirst) {
  EXPECT_EQ(call("install_update", "{}"),
            shell::Reply(std::unexpected(std::string(
                "invalid args `info` for command `install_update`: command install_update missing "
                "required key info"))));
  auto without_url = json::parse_value(
      R"({"available":true,"current_version":"a","latest_version":"b","notes":"","sig":""})");
  // The reader's own message is taken for comparison, so this test fixes only the prefix put
  // before it.
  auto reader_text = formats::deserialize_update_info_value(*without_url).error().message;
  EXPECT_EQ(call("install_update",
                 R"({"info":{"available":true,"current_version":"a","latest_version":"b",)"
                 R"("notes":"","sig":""}})"),
            shell::Reply(std::unexpected("invalid args `info` for command `install_update`: " +
                                         reader_text)));
  // Bad arguments are refused before a request is made.
  EXPECT_EQ(host.server().request_count(), 0u);
}

TEST_F(UpdaterCommandsTest, InstallUpdateAnswersTheInstallError) {
  // Four base64 characters hold at most three bytes, so the listed signature cannot have 64. The
  // unknown key extra in the argument does not cause an error.
  host.serve_list(test::ReleaseHost::list_json("0.1.20", host.base() + "/x", "c2ln"));
  EXPECT_EQ(call("install_update",
                 R"({"info":{"available":true,"current_version":"0.1.24","latest_version":)"
                 R"("0.1.25","notes":"","url":"","sig":"","extra":1}})"),
            shell::Reply(std::unexpected(std::string("parse: sig not 64 bytes"))));
}

}  // namespace
}  // namespace omra::updater
