/*
 * Loads the signed-in account, posts a device-signed request and returns the decoded answer as
 * JSON, stopping at the first step that fails with that step's text.
 */
#include "account/temp_password.hpp"

#include "account/api_client.hpp"
#include "account/request_bodies.hpp"
#include "formats/api_responses.hpp"

namespace omra::account {

CommandAnswer issue_temp_password(const AccountEnv& env) {
  auto auth = auth_context(env, temp_password_no_profile_text);
  if (!auth) return std::unexpected(std::move(auth.error()));
  auto answer = device_signed_post(env, *auth, "/api/auth/issue-temp-password",
                                   nonce_request_body("issue-temp-password"));
  if (!answer) return std::unexpected(api_error_display(answer.error()));
  // Going through the typed record turns an answer that does not decode into an error instead of
  // passing it on raw.
  auto issued = decode_answer<formats::IssueTempPasswordResponse>(std::move(*answer), "response");
  if (!issued) return std::unexpected(api_error_display(issued.error()));
  return json::to_json(*issued);
}

}  // namespace omra::account
