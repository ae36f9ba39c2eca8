// Registration, sign-in and account claim: the launcher-signed account requests that bind this
// launcher's device key to an account and store "profile.json" on success.
#pragma once

#include <optional>
#include <string>

#include "account/account_env.hpp"
#include "account/command_answer.hpp"

namespace omra::account {

// Each answers {"username","uuid","server"} from the site's answer. Failures: the folders'
// text, the key store's text, "crypto: ...", "http: ...", "server status N: body",
// "decoding: response: ...", the profile's texts; a banned fingerprint (register and claim
// only) answers the site's `challenge` text alone.
CommandAnswer register_account(const AccountEnv& env, const std::string& username,
                               const std::string& password);
CommandAnswer login_account(const AccountEnv& env, const std::string& username,
                            const std::string& password);
// An absent `device_label` is sent as "".
CommandAnswer claim_account(const AccountEnv& env, const std::string& username,
                            const std::string& temp_password,
                            const std::optional<std::string>& device_label);

}  // namespace omra::account
