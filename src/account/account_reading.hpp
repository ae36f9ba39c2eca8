// Sign-out and the account reads; none of them talks to the site.
#pragma once

#include "account/account_env.hpp"
#include "account/command_answer.hpp"

namespace omra::account {

// Deletes "profile.json", then "keystore.bin"; answers null. Nothing is deleted before both
// paths are known; a missing file is skipped.
CommandAnswer logout(const AccountEnv& env);
// The stored profile as compact JSON, or null when signed out.
CommandAnswer get_profile(const AccountEnv& env);
// The record of "session.json" as compact JSON, or null when there is none.
CommandAnswer get_session(const AccountEnv& env);

}  // namespace omra::account
