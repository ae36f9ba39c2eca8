// The shell's own commands: paths and channel, launch options, the Windows check and the
// portal.
#pragma once

#include "app/command_deps.hpp"
#include "app/command_table.hpp"

namespace omra::app {

void register_app_commands(CommandTable& table, const CommandDeps& deps);

}  // namespace omra::app
