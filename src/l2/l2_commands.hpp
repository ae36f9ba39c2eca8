// The game client's commands in the command table: `l2_play`, `l2_is_running` (inline),
// `l2_server_status` and `l2_fix_msxml`. Play starts the tunnel through
// `options.start_tunnel`, or else the build's own tunnel on the fixed ports, which lives as
// long as the commands and is stopped at the runtime's shutdown.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "l2/l2_log_relay.hpp"
#include "net/http_client.hpp"
#include "shell/command_deps.hpp"
#include "shell/command_table.hpp"

namespace omra::l2 {

struct L2CommandOptions {
  // Null: the shared download client.
  const net::Client* client = nullptr;
  LogRelayOptions relay;
  // Nothing: the folders' launcher executable.
  std::optional<std::filesystem::path> launcher_exe;
  // Empty: the build's own tunnel.
  std::function<std::expected<void, std::string>()> start_tunnel{};
};

void register_l2_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                          L2CommandOptions options = {});

}  // namespace omra::l2
