// Every command of the launcher, as the window host and the harness programs serve them.
// Each feature adds its `register_*_commands` call here when its bodies exist.
#pragma once

#include "shell/command_deps.hpp"
#include "shell/command_table.hpp"

namespace omra::app {

void register_all_commands(shell::CommandTable& table, const shell::CommandDeps& deps);

}  // namespace omra::app
