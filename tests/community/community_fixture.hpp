// What the community tests share: a fixed signed-in user whose signatures the fake site can
// check, clients of the test's own, a command table with the community's commands and a way
// to call them as a page would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/keystore.hpp"
#include "account/request_signature.hpp"
#include "community/community_commands.hpp"
#include "community/community_env.hpp"
#include "json/codec.hpp"
#include "net/shared_clients.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"
#include "support/awaited_reply.hpp"
#include "support/fake_http_server.hpp"
#include "support/recording_app_handle.hpp"

namespace omra::community::testing {

inline constexpr std::int64_t fixed_time = 1700000000;

inline account::DeviceKey test_device_key() {
  crypto::Ed25519Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i + 1);
  return account::DeviceKey(seed);
}

inline SignedUser test_user(std::string name = "alice") {
  auto key = std::make_shared<const account::DeviceKey>(test_device_key());
  return SignedUser{std::move(name), [key](std::string_view method, std::string_view path,
                                           std::int64_t ts, std::string_view body) {
                      return account::sign_with_device_key(*key, method, path, ts, body);
                    }};
}

inline net::ClientOptions client_options(std::chrono::milliseconds total) {
  net::ClientOptions o;
  o.user_agent = net::launcher_user_agent();
  o.total_timeout = total;
  return o;
}

// The environment of one test: signed in as "alice" unless told otherwise.
struct Site {
  test::FakeHttpServer server;
  net::Client api{client_options(std::chrono::seconds(15))};
  net::Client chat{client_options(std::chrono::seconds(15))};
  net::Client stream{client_options(std::chrono::milliseconds(0))};
  // Nothing: signed out. Else the failure's text when `failure` is set.
  std::optional<SignedUser> user = test_user();
  std::optional<std::string> failure;

  CommunityEnv env() {
    CommunityEnv e;
    e.config = build_config();
    e.config.api_base_url = server.url("");
    e.signed_user = [this]() -> std::expected<SignedUser, AuthFailure> {
      if (failure) return std::unexpected(AuthFailure{false, *failure});
      if (!user) return std::unexpected(AuthFailure{true, {}});
      return *user;
    };
    e.clock = [] { return fixed_time; };
    e.api_http = &api;
    e.chat_http = &chat;
    e.stream_http = &stream;
    return e;
  }
};

// Calls one command through a table as a page would and waits for its answer.
inline shell::Reply call(const shell::CommandTable& table, shell::AppHandle& app,
                         runtime::Runtime& rt, const std::string& name,
                         std::string_view args = "{}") {
  auto value = json::parse_value(args);
  EXPECT_TRUE(value.has_value()) << args;
  test::AwaitedReply answer;
  table.handle(shell::Call{name, value ? *value : json::Value{}, "chat", answer.sink()}, app,
               rt.tasks());
  return answer.wait(name);
}

}  // namespace omra::community::testing
