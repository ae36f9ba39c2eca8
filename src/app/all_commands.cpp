#include "app/all_commands.hpp"

#include "account/account_commands.hpp"
#include "app/app_commands.hpp"

namespace omra::app {

void register_all_commands(CommandTable& table, const CommandDeps& deps) {
  register_app_commands(table, deps);
  account::register_account_commands(table, deps);
}

}  // namespace omra::app
