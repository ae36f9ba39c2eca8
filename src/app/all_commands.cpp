#include "app/all_commands.hpp"

#include <utility>

#include "account/account_commands.hpp"
#include "app/app_commands.hpp"
#include "l2/l2_commands.hpp"
#include "updater/updater_commands.hpp"

namespace omra::app {

void register_all_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                           FeatureOptions options) {
  register_app_commands(table, deps);
  updater::register_updater_commands(table, deps);
  account::register_account_commands(table, deps);
  l2::register_l2_commands(table, deps, std::move(options.l2));
}

}  // namespace omra::app
