// Every command of the launcher, as the window host and the harness programs serve them.
// Each feature adds its `register_*_commands` call here when its bodies exist.
#pragma once

#include "community/community_commands.hpp"
#include "l2/l2_commands.hpp"
#include "modpack/modpack_commands.hpp"
#include "shell/command_deps.hpp"
#include "shell/command_table.hpp"

namespace omra::app {

// What the harness programs and tests may set in the features; the launcher leaves them all
// at their defaults.
struct FeatureOptions {
  l2::L2CommandOptions l2;
  community::CommunityCommandOptions community;
  // An empty `open_account` is filled with the account module's.
  modpack::ModpackCommandOptions modpack;
};

void register_all_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                           FeatureOptions options = {});

}  // namespace omra::app
