// The modpack's one command in the command table: `sync_and_launch`. The game's tunnels
// live as long as the commands and are stopped at the runtime's shutdown.
#pragma once

#include <optional>
#include <string>

#include "modpack/modpack_launch.hpp"
#include "net/http_client.hpp"
#include "shell/command_deps.hpp"
#include "shell/command_table.hpp"

namespace omra::modpack {

struct ModpackCommandOptions {
  // The signed-in account and its join ticket; the composition root puts the account
  // module's in. Without it the command answers that nobody is signed in.
  OpenAccount open_account;
  // Null: the shared download client.
  const net::Client* client = nullptr;
  // Nothing: the built-in roots, plus the configured extra authority of test and demo builds.
  std::optional<std::string> tunnel_trust_anchors_pem;
};

void register_modpack_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                               ModpackCommandOptions options = {});

}  // namespace omra::modpack
