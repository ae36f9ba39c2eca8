/*
 * Assembles the environment that account code runs with and derives paths from it. The profile
 * path builds on the data root, which asks the folder callback again on each call, so nothing is
 * cached here.
 */
#include "account/account_env.hpp"

#include "account/device_fingerprint.hpp"
#include "account/profile_file.hpp"
#include "account/request_signature.hpp"
#include "net/shared_clients.hpp"

namespace omra::account {

AccountEnv standard_account_env(
    Config config, std::function<std::expected<LauncherFolders, std::string>()> launcher_dirs) {
  AccountEnv env;
  env.config = std::move(config);
  env.launcher_dirs = std::move(launcher_dirs);
  // Client and protection are borrowed by address, so both must outlive the environment.
  env.http = &net::api_client();
  env.protection = &platform::user_data_protection();
  env.fingerprint = device_fingerprint;
  env.clock = unix_now;
  return env;
}

std::expected<std::filesystem::path, std::string> data_root(const AccountEnv& env) {
  // The callback must be set: calling an empty std::function throws.
  auto dirs = env.launcher_dirs();
  if (!dirs) return std::unexpected(std::move(dirs.error()));
  return std::move(dirs->root);
}

std::expected<std::filesystem::path, std::string> profile_path(const AccountEnv& env) {
  auto root = data_root(env);
  if (!root) return std::unexpected(std::move(root.error()));
  return profile_file_in(*root);
}

}  // namespace omra::account
