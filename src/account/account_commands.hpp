// The account's page commands in the command table: `register_account`, `login_account`,
// `claim_account`, `issue_temp_password`, `upload_skin`, `logout`, `get_profile`,
// `get_session`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "account/account_env.hpp"
#include "json/value.hpp"
#include "shell/command_deps.hpp"
#include "shell/command_table.hpp"

namespace omra::account {

// The `pngBytes` argument: an array of integers 0..255.
std::expected<std::vector<std::uint8_t>, std::string> read_png_bytes_arg(const json::Value& v);

// The launcher's environment for these commands: the deps' settings and folders with the
// shared API client, the user's data protection, this machine's fingerprint and the clock.
AccountEnv account_env_for(const shell::CommandDeps& deps);

struct AccountCommandOptions {
  // Called after every `logout`, whatever it answered, so that work opened for the account
  // (the community's signed streams) ends with it.
  std::function<void()> signed_out;
  // Called after every registration, sign-in or claim that stored a profile, so that work
  // ended by a sign-out (or opened for an earlier account) runs under the new account.
  std::function<void()> signed_in;
};

void register_account_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                               AccountCommandOptions options = {});
// With an environment of the caller's (tests).
void register_account_commands(shell::CommandTable& table, AccountEnv env,
                               AccountCommandOptions options = {});

}  // namespace omra::account
