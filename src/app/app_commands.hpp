// The shell's own commands: paths and channel, launch options, the Windows check and the
// portal.
#pragma once

#include "shell/command_deps.hpp"
#include "shell/command_table.hpp"

namespace omra::app {

void register_app_commands(shell::CommandTable& table, const shell::CommandDeps& deps);

}  // namespace omra::app
