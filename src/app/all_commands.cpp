#include "app/all_commands.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "account/account_commands.hpp"
#include "account/api_client.hpp"
#include "account/request_signature.hpp"
#include "app/app_commands.hpp"
#include "l2/l2_commands.hpp"
#include "updater/updater_commands.hpp"

namespace omra::app {

namespace {

// The community module reads the account only through this: the stored user name and a
// signing function that owns a copy of the device key.
std::function<std::expected<community::SignedUser, community::AuthFailure>()> community_account(
    account::AccountEnv env) {
  return [env = std::move(env)]() -> std::expected<community::SignedUser, community::AuthFailure> {
    auto context = account::stored_auth_context(env);
    if (!context) return std::unexpected(community::AuthFailure{false, std::move(context.error())});
    if (!*context) return std::unexpected(community::AuthFailure{true, {}});
    auto key = std::make_shared<const account::DeviceKey>(std::move((*context)->key));
    return community::SignedUser{
        std::move((*context)->username), [key](std::string_view method, std::string_view path,
                                               std::int64_t ts, std::string_view body) {
          return account::sign_with_device_key(*key, method, path, ts, body);
        }};
  };
}

}  // namespace

void register_all_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                           FeatureOptions options) {
  register_app_commands(table, deps);
  updater::register_updater_commands(table, deps);
  auto community_env = community::community_env(
      deps, community_account(account::account_env_for(deps)), options.community);
  auto slots = community::register_community_commands(table, deps.runtime, std::move(community_env),
                                                      std::move(options.community.timing));
  account::register_account_commands(table, deps, {.signed_out = [slots] { slots->signed_out(); }});
  l2::register_l2_commands(table, deps, std::move(options.l2));
}

}  // namespace omra::app
