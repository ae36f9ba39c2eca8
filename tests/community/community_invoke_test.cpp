// The chat window's road end to end through the `invoke` harness: sign in, subscribe to the
// server chat and the private messages, send and see the line come back on the stream,
// switch servers, sign out and see the private-message stream stop while the server chat goes
// on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "json/codec.hpp"
#include "json/value.hpp"
#include "support/fake_site.hpp"
#include "support/spawned_program.hpp"

namespace omra::community {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The events of one stream as the site writes them; each connection reads from its own
// position.
class Feed {
 public:
  void push(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::function<std::optional<std::string>()> reader() {
    auto at = std::make_shared<std::size_t>(0);
    return [this, at]() -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      if (*at >= events_.size()) return std::nullopt;
      return events_[(*at)++];
    };
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class CommunityInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = fs::temp_directory_path() / ("omra-community-e2e-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "data");
    fs::create_directories(scratch / "xdg");
    site.add_account({"alice", "secret", "", "", std::nullopt});
    site.set_interceptor([this](const test::RecordedRequest& r) { return community(r); });
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }

  std::optional<test::FakeResponse> community(const test::RecordedRequest& r) {
    const std::string path(test::path_of(r));
    auto live = [](Feed& feed) {
      test::FakeResponse s;
      s.shape = test::FakeResponse::Shape::events;
      s.live_events = feed.reader();
      return s;
    };
    if (path == "/api/chat/stream") return live(r.target.ends_with("server=2") ? chat2 : chat1);
    if (path == "/api/pm/stream") {
      ++pm_connections;
      {
        std::lock_guard lock(pm_requests_mutex);
        pm_requests.push_back(r);
      }
      return live(pm);
    }
    if (path == "/api/chat/send") {
      auto body = json::parse_value(r.body);
      if (!body || !body->find("server")) return test::FakeResponse::text(400, "bad body");
      const auto id = ++next_id;
      std::string event = R"(data: {"char":)" + json::to_json(*body->find("char")) + R"(,"id":)" +
                          std::to_string(id) + R"(,"msg":)" +
                          json::to_json(*body->find("message")) + "}\n\n";
      (json::to_json(*body->find("server")) == "2" ? chat2 : chat1).push(event);
      return test::FakeResponse::text(200, R"({"ok":true})");
    }
    return std::nullopt;
  }

  // Runs invoke with its standard error in a file the test may watch while it runs.
  std::unique_ptr<test::SpawnedProgram> start(const std::vector<std::string>& args) {
    test::SpawnOptions options;
    options.set_environment = {"XDG_DATA_HOME=" + (scratch / "xdg").string()};
    options.stdout_file = scratch / "stdout";
    options.stderr_file = scratch / "stderr";
    auto child = std::make_unique<test::SpawnedProgram>(OMRA_INVOKE_TOOL, args, options);
    EXPECT_TRUE(child->started());
    return child;
  }
  // Waits until standard error holds `line` at least `times` times.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout, int times = 1) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      const std::string err = read_all(scratch / "stderr");
      int seen = 0;
      for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++seen;
      if (seen >= times) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  fs::path scratch;
  // Before the site, whose threads read them until it stops.
  Feed chat1, chat2, pm;
  std::atomic<int> next_id{0};
  std::atomic<int> pm_connections{0};
  std::mutex pm_requests_mutex;
  std::vector<test::RecordedRequest> pm_requests;
  test::FakeSite site;
};

TEST_F(CommunityInvoke, SubscribeSendSwitchAndSignOut) {
  pm.push("data: {\"from\":\"Bob\",\"id\":1,\"msg\":\"before\",\"to\":\"Hero\"}\n\n");
  auto harness = start(
      {"--data-dir",    (scratch / "data").string(),
       "--api-base",    site.base_url(),
       "--linger",      "1500",
       "--then",        R"(0 l2_chat_subscribe {"server":1})",
       "--then",        R"(0 l2_pm_subscribe {"server":1})",
       "--then",        R"(400 l2_chat_send {"server":1,"character":"Hero","message":"привет"})",
       "--then",        R"(400 l2_chat_subscribe {"server":2})",
       "--then",        R"(400 l2_chat_send {"server":2,"character":"Hero","message":"second"})",
       "--then",        R"(400 logout)",
       "--then",        "0 chat_open_window",
       "--then",        "0 chat_open_window",
       "login_account", R"({"username":"alice","password":"secret"})"});
  ASSERT_TRUE(wait_for_line("answer logout ok null", 20s)) << read_all(scratch / "stderr");
  // After the sign-out: the private messages must not reach the window, the server chat does.
  pm.push("data: {\"from\":\"Bob\",\"id\":2,\"msg\":\"after\",\"to\":\"Hero\"}\n\n");
  chat2.push("data: {\"char\":\"Eve\",\"id\":9,\"msg\":\"still here\"}\n\n");
  EXPECT_EQ(harness->wait(), 0);
  const std::string err = read_all(scratch / "stderr");
  EXPECT_NE(read_all(scratch / "stdout").find("alice"), std::string::npos)
      << read_all(scratch / "stdout");
  for (const std::string line : {
           std::string("answer l2_chat_subscribe ok null"),
           std::string(R"(event chat-status chat {"connected":true,"server":1})"),
           std::string(R"(event pm-event chat {"from":"Bob","id":1,"msg":"before","to":"Hero"})"),
           std::string(R"(event chat-event chat {"char":"Hero","id":1,"msg":"привет"})"),
           std::string(R"(event chat-status chat {"connected":true,"server":2})"),
           std::string(R"(event chat-event chat {"char":"Hero","id":2,"msg":"second"})"),
           std::string(R"(event chat-event chat {"char":"Eve","id":9,"msg":"still here"})"),
           std::string("window create chat Чат — "),
           std::string("window focus chat"),
       }) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  EXPECT_EQ(err.find(R"("msg":"after")"), std::string::npos) << err;
  EXPECT_EQ(pm_connections.load(), 1);
  // The server-1 stream was replaced: its line is not delivered twice.
  EXPECT_EQ(err.find(R"("msg":"привет")"), err.rfind(R"("msg":"привет")"));
}

// With the chat window open, a sign-out and a sign-in again: the private messages come in
// live again, on a stream signed with the key the sign-in bound.
TEST_F(CommunityInvoke, PrivateMessagesResumeAfterSigningInAgain) {
  auto harness = start({"--data-dir", (scratch / "data").string(), "--api-base", site.base_url(),
                        "--linger", "1500", "--then", "0 chat_open_window", "--then",
                        R"(0 l2_pm_subscribe {"server":1})", "--then", "400 logout", "--then",
                        R"(400 login_account {"username":"alice","password":"secret"})",
                        "login_account", R"({"username":"alice","password":"secret"})"});
  ASSERT_TRUE(wait_for_line("answer login_account ok", 20s, 2)) << read_all(scratch / "stderr");
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pm_connections.load() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  pm.push("data: {\"from\":\"Bob\",\"id\":3,\"msg\":\"welcome back\",\"to\":\"Hero\"}\n\n");
  EXPECT_EQ(harness->wait(), 0);
  const std::string err = read_all(scratch / "stderr");
  EXPECT_NE(
      err.find(R"(event pm-event chat {"from":"Bob","id":3,"msg":"welcome back","to":"Hero"})"),
      std::string::npos)
      << err;
  // Delivered once: the stream of the first sign-in ended with the sign-out.
  EXPECT_EQ(err.find("welcome back"), err.rfind("welcome back"));
  ASSERT_EQ(pm_connections.load(), 2);
  std::lock_guard lock(pm_requests_mutex);
  const auto key = site.account("alice")->pubkey_b64;
  EXPECT_EQ(test::check_device_signature(pm_requests.back(), key), std::nullopt);
  EXPECT_NE(test::check_device_signature(pm_requests.front(), key), std::nullopt)
      << "the first stream was signed with the key the sign-out removed";
}

}  // namespace
}  // namespace omra::community
