#include "app/all_commands.hpp"

#include <utility>

#include "account/account_commands.hpp"
#include "account/join_ticket.hpp"
#include "app/app_commands.hpp"
#include "l2/l2_commands.hpp"
#include "modpack/modpack_commands.hpp"
#include "updater/updater_commands.hpp"

namespace omra::app {

namespace {

// The modpack reaches the account only through this: the profile, the device key and the
// join ticket's two signed requests.
modpack::OpenAccount account_for_modpack(const shell::CommandDeps& deps) {
  auto env = std::make_shared<const account::AccountEnv>(account::account_env_for(deps));
  return [env]() -> std::expected<modpack::SignedAccount, std::string> {
    auto auth = account::auth_context(*env, modpack::not_signed_in_text);
    if (!auth) return std::unexpected(std::move(auth.error()));
    std::string username = auth->username;
    return modpack::SignedAccount{
        std::move(username),
        [env, auth = std::move(*auth)]() -> std::expected<formats::LoginResponse, std::string> {
          auto ticket = account::request_join_ticket(*env, auth);
          if (!ticket) return std::unexpected(account::api_error_display(ticket.error()));
          return std::move(*ticket);
        }};
  };
}

}  // namespace

void register_all_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                           FeatureOptions options) {
  register_app_commands(table, deps);
  updater::register_updater_commands(table, deps);
  account::register_account_commands(table, deps);
  l2::register_l2_commands(table, deps, std::move(options.l2));
  if (!options.modpack.open_account) options.modpack.open_account = account_for_modpack(deps);
  modpack::register_modpack_commands(table, deps, std::move(options.modpack));
}

}  // namespace omra::app
