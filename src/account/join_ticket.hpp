// The join ticket of the Minecraft flow: a challenge from the site, its nonce signed with the
// device key, and the ticket the site answers with. Both requests are device-signed.
#pragma once

#include <expected>

#include "account/api_client.hpp"
#include "formats/api_responses.hpp"

namespace omra::account {

// POST /api/auth/challenge with {"username"}; decoding failures read "challenge: ...".
std::expected<formats::ChallengeResponse, ApiError> request_challenge(const AccountEnv& env,
                                                                      const AuthContext& auth);

// The challenge, then POST /api/auth/login with the nonce as received and the padded base64
// Ed25519 signature of "login:" + nonce; decoding failures read "login: ...".
std::expected<formats::LoginResponse, ApiError> request_join_ticket(const AccountEnv& env,
                                                                    const AuthContext& auth);

}  // namespace omra::account
