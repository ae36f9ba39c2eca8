// A temporary password for the signed-in account, which another device gives to
// `claim_account`. The launcher passes the site's answer on and stores nothing.
#pragma once

#include "account/account_env.hpp"
#include "account/command_answer.hpp"

namespace omra::account {

inline constexpr const char* temp_password_no_profile_text =
    "profile.json не найден — войди заново";

// Answers {"username","temp_password","expires_at"} from the site's answer.
CommandAnswer issue_temp_password(const AccountEnv& env);

}  // namespace omra::account
