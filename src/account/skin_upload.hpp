// The skin upload: the picked file normalised to the one PNG form the site accepts and posted
// for the signed-in account, signed with the launcher MAC and the device key.
#pragma once

#include <cstdint>
#include <vector>

#include "account/account_env.hpp"
#include "account/command_answer.hpp"

namespace omra::account {

inline constexpr const char* skin_no_profile_text = "профиль не найден — войди заново";

// Answers {"username","sha256","model","size_bytes"} from the site's answer. The file is
// checked before anything else, so a bad file gets its own text even when signed out.
CommandAnswer upload_skin(const AccountEnv& env, const std::vector<std::uint8_t>& png_bytes);

}  // namespace omra::account
