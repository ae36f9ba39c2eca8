// The community's commands in the command table: the five stream subscriptions, `chat_send`,
// `chat_open_window`, the six queries and the four posts of the game chat.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "community/chat_stream.hpp"
#include "community/community_env.hpp"
#include "community/stream_slots.hpp"
#include "shell/command_deps.hpp"
#include "shell/command_table.hpp"

namespace omra::community {

struct CommunityCommandOptions {
  // Null: the shared clients.
  const net::Client* api_http = nullptr;
  const net::Client* chat_http = nullptr;
  const net::Client* stream_http = nullptr;
  // Nothing: the real clock, random source and timer.
  std::optional<StreamTiming> timing;
};

// The environment of the launcher's own commands: the build's settings, the shared clients and
// the given account reader.
CommunityEnv community_env(const shell::CommandDeps& deps,
                           std::function<std::expected<SignedUser, AuthFailure>()> signed_user,
                           const CommunityCommandOptions& options = {});

// Registers the commands; the returned slots are the ones they fill (the composition root
// tells them about a sign-out).
std::shared_ptr<StreamSlots> register_community_commands(shell::CommandTable& table,
                                                         runtime::Runtime& runtime,
                                                         CommunityEnv env,
                                                         std::optional<StreamTiming> timing = {});

// `chat_open_window`: focuses the chat window when it is open, else creates it.
std::expected<std::string, std::string> chat_open_window(shell::AppHandle& app,
                                                         const Config& config);

}  // namespace omra::community
