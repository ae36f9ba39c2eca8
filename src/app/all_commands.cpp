/*
 * Fills the command table feature by feature and joins the features that need the account. The
 * community and modpack modules receive closures over the account environment, so neither reads
 * the stored account itself. Sign-in and sign-out travel the other way, through the slots that
 * community registration returns, which is why that registration precedes the account's.
 */
#include "app/all_commands.hpp"

#include <functional>
#include <memory>
#include <utility>

#include "account/account_commands.hpp"
#include "account/api_client.hpp"
#include "account/join_ticket.hpp"
#include "account/request_signature.hpp"
#include "app/app_commands.hpp"
#include "l2/l2_commands.hpp"
#include "modpack/modpack_commands.hpp"
#include "updater/updater_commands.hpp"

namespace omra::app {

namespace {

// The community module reads the account only through this: the stored user name and a
// signing function that owns a copy of the device key.
std::function<std::expected<community::SignedUser, community::AuthFailure>()> community_account(
    account::AccountEnv env) {
  // The stored account is read on each call, so a sign-in or sign-out after registration is seen
  // by the next one.
  return [env = std::move(env)]() -> std::expected<community::SignedUser, community::AuthFailure> {
    auto context = account::stored_auth_context(env);
    // The flag separates two failures: a read that failed gives false with its text, while no
    // stored account gives true with an empty text.
    if (!context) return std::unexpected(community::AuthFailure{false, std::move(context.error())});
    if (!*context) return std::unexpected(community::AuthFailure{true, {}});
    // A std::function target must be copyable, so copies of the signer share one key through this
    // pointer. It also keeps the key alive after the context is gone.
    auto key = std::make_shared<const account::DeviceKey>(std::move((*context)->key));
    return community::SignedUser{
        std::move((*context)->username), [key](std::string_view method, std::string_view path,
                                               std::int64_t ts, std::string_view body) {
          return account::sign_with_device_key(*key, method, path, ts, body);
        }};
  };
}

// The modpack reaches the account only through this: the profile, the device key and the
// join ticket's two signed requests.
modpack::OpenAccount account_for_modpack(const shell::CommandDeps& deps) {
  // Shared because the ticket closure below also holds it and may outlive the function that made
  // it.
  auto env = std::make_shared<const account::AccountEnv>(account::account_env_for(deps));
  return [env]() -> std::expected<modpack::SignedAccount, std::string> {
    auto auth = account::auth_context(*env, modpack::not_signed_in_text);
    if (!auth) return std::unexpected(std::move(auth.error()));
    // Copied rather than moved: the whole of `auth`, user name included, moves into the closure
    // below.
    std::string username = auth->username;
    return modpack::SignedAccount{
        std::move(username),
        [env, auth = std::move(*auth)]() -> std::expected<formats::LoginResponse, std::string> {
          // Uses the account captured when it was opened; a later change to the stored one does
          // not affect this closure.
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
  // Reads options.community before the next statement moves its timing out.
  auto community_env = community::community_env(
      deps, community_account(account::account_env_for(deps)), options.community);
  auto slots = community::register_community_commands(table, deps.runtime, std::move(community_env),
                                                      std::move(options.community.timing));
  // The callbacks capture `slots` by value, so they stay usable after this function returns.
  account::register_account_commands(table, deps,
                                     {.signed_out = [slots] { slots->signed_out(); },
                                      .signed_in = [slots] { slots->signed_in(); }});
  l2::register_l2_commands(table, deps, std::move(options.l2));
  // Has to come before options.modpack is moved into the registration below.
  if (!options.modpack.open_account) options.modpack.open_account = account_for_modpack(deps);
  modpack::register_modpack_commands(table, deps, std::move(options.modpack));
}

}  // namespace omra::app
