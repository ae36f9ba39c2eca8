// Every command of the launcher, as the window host and the harness programs serve them.
// Each feature adds its `register_*_commands` call here when its bodies exist.
#pragma once

#include "app/command_deps.hpp"
#include "app/command_table.hpp"

namespace omra::app {

void register_all_commands(CommandTable& table, const CommandDeps& deps);

}  // namespace omra::app
