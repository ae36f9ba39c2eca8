// The launcher page's first state: the document's shape, and collecting the answers through
// the command table within the time limit.
#include "app/first_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "json/value.hpp"
#include "support/recording_app_handle.hpp"

namespace omra::app {
namespace {

using namespace std::chrono_literals;

// A successful answer already holds JSON text and goes in as it stands, so the string null becomes
// a JSON null. An error is plain text and becomes a quoted string. The version comes first, ahead
// of the answers in the order given.
TEST(FirstStateDocument, HoldsTheVersionAndEachAnswerAsTheCallWouldGiveIt) {
  const FirstAnswer answers[] = {
      {"check_windows_supported", std::unexpected(std::string("could not read OS version"))},
      {"get_paths", std::string(R"({"game_dir":"C:\\Games","channel":"stable"})")},
      {"get_profile", std::string("null")},
  };
  const auto document = first_state_document("0.1.24", answers);
  EXPECT_EQ(document,
            R"({"answers":{"plugin:app|version":{"ok":true,"value":"0.1.24"},)"
            R"("check_windows_supported":{"ok":false,"error":"could not read OS version"},)"
            R"("get_paths":{"ok":true,"value":{"game_dir":"C:\\Games","channel":"stable"}},)"
            R"("get_profile":{"ok":true,"value":null}}})");
  EXPECT_TRUE(json::parse_value(document).has_value());

  // An error text is quoted, whatever it holds.
  const FirstAnswer odd[] = {{"get_profile", std::unexpected(std::string("a \"b\"\n"))}};
  const auto parsed = json::parse_value(first_state_document("1", odd));
  ASSERT_TRUE(parsed.has_value());
  const auto* error = parsed->find("answers")->find("get_profile")->find("error");
  ASSERT_NE(error, nullptr);
  // as_string gives the decoded text, so the quotes and the line break must survive both escaping
  // and parsing.
  EXPECT_EQ(error->as_string(), "a \"b\"\n");
}

// A handler waiting on released_ stays blocked until the fixture is destroyed. The destructor body
// runs before the members go, so the handler is let go while pool_ and table_ still exist. Without
// that it would still be waiting when the pool is torn down.
class CollectFirstAnswers : public ::testing::Test {
 protected:
  test::RecordingAppHandle app_;
  runtime::TaskPool pool_;
  shell::CommandTable table_;
  std::promise<void> release_;
  // Initialised from release_, so it must stay declared after it. A shared future can be copied
  // into a handler.
  std::shared_future<void> released_ = release_.get_future().share();

  ~CollectFirstAnswers() override { release_.set_value(); }
};

TEST_F(CollectFirstAnswers, TakesTheAnswersInTimeAndLeavesOutTheLateAndTheUnknown) {
  table_.add("check_windows_supported", [](shell::CommandContext&) -> shell::CommandResult {
    return std::unexpected(std::string("could not read OS version"));
  });
  // Waits until the test ends: far past the limit.
  table_.add("get_paths", [released = released_](shell::CommandContext&) -> shell::CommandResult {
    released.wait();
    return std::string("{}");
  });
  // Filled in by the handler and read only after its answer has been collected.
  std::string window;
  table_.add("get_profile", [&window](shell::CommandContext& ctx) -> shell::CommandResult {
    window = ctx.window;
    return std::string(R"({"username":"alice"})");
  });

  const auto start = std::chrono::steady_clock::now();
  const auto answers = collect_first_answers(table_, app_, pool_, 300ms);
  // get_paths does not answer in time, so the call has to use up the whole limit.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // The late command gets no entry at all, not even an error, so get_profile moves up to index 1.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].command, "check_windows_supported");
  EXPECT_EQ(answers[0].reply,
            shell::Reply(std::unexpected(std::string("could not read OS version"))));
  EXPECT_EQ(answers[1].command, "get_profile");
  EXPECT_EQ(answers[1].reply, shell::Reply(std::string(R"({"username":"alice"})")));
  EXPECT_EQ(window, "main");

  // A table without the commands answers each as unknown, at once.
  shell::CommandTable empty;
  // An unknown command does get an entry, holding an error, unlike a late one. The indexes
  // therefore match first_state_commands, with get_profile at 2.
  const auto unknown = collect_first_answers(empty, app_, pool_, 5s);
  ASSERT_EQ(unknown.size(), first_state_commands.size());
  EXPECT_EQ(unknown[2].reply,
            shell::Reply(std::unexpected(std::string("Command get_profile not found"))));
}

}  // namespace
}  // namespace omra::app
