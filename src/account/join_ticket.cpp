/*
 * Gets a join ticket in two device-signed posts: the first fetches a nonce, the second returns it
 * with a signature that shows possession of the device key. A failed challenge ends the call
 * before the login is signed or sent.
 */
#include "account/join_ticket.hpp"

#include "account/request_bodies.hpp"
#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"

namespace omra::account {

std::expected<formats::ChallengeResponse, ApiError> request_challenge(const AccountEnv& env,
                                                                      const AuthContext& auth) {
  auto answer =
      device_signed_post(env, auth, "/api/auth/challenge", username_request_body(auth.username));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer<formats::ChallengeResponse>(std::move(*answer), "challenge");
}

std::expected<formats::LoginResponse, ApiError> request_join_ticket(const AccountEnv& env,
                                                                    const AuthContext& auth) {
  auto challenge = request_challenge(env, auth);
  if (!challenge) return std::unexpected(std::move(challenge.error()));
  // The nonce is signed as the text received, without decoding: "QUJD" gives "login:QUJD".
  const std::string signed_text = "login:" + challenge->nonce_b64;
  const std::string sig_b64 =
      crypto::base64_encode(crypto::ed25519_sign(auth.key.seed(), signed_text));
  // device_signed_post reads the clock again and signs this whole body for X-Sig, apart from the
  // nonce signature inside it.
  auto answer =
      device_signed_post(env, auth, "/api/auth/login",
                         challenge_answer_body(auth.username, challenge->nonce_b64, sig_b64));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer<formats::LoginResponse>(std::move(*answer), "login");
}

}  // namespace omra::account
