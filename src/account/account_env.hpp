// What the account commands and the signed API calls are built with: the build's settings,
// the launcher's folders, the HTTP client, the key protection, the fingerprint and the clock.
// `standard_account_env` gives the launcher's own; tests put in their folders, a client of
// their own, a protection with a temporary master key, a fixed fingerprint and a fixed clock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "config/config.hpp"
#include "net/http_client.hpp"
#include "platform/data_protection.hpp"

namespace omra::account {

struct LauncherFolders {
  std::filesystem::path root;          // the data folder, created when missing
  std::filesystem::path session_file;  // "session.json" in it
};

struct AccountEnv {
  Config config;
  // The launcher's folders, or the display text of the error met while finding them.
  std::function<std::expected<LauncherFolders, std::string>()> launcher_dirs;
  const net::Client* http = nullptr;
  const platform::DataProtection* protection = nullptr;
  std::function<std::string()> fingerprint;
  std::function<std::int64_t()> clock;
};

// The shared API client, the user's data protection, this machine's fingerprint and the
// system clock.
AccountEnv standard_account_env(
    Config config, std::function<std::expected<LauncherFolders, std::string>()> launcher_dirs);

// The data folder, or its error text.
std::expected<std::filesystem::path, std::string> data_root(const AccountEnv& env);
// "profile.json" in the data folder, or the folders' error text.
std::expected<std::filesystem::path, std::string> profile_path(const AccountEnv& env);

}  // namespace omra::account
