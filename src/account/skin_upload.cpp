/*
 * Chains the upload as checked steps: rewrite the image, load the account, send the request,
 * decode the answer and write it back as JSON, with the first failure ending the chain as text.
 */
#include "account/skin_upload.hpp"

#include "account/api_client.hpp"
#include "account/skin_png.hpp"
#include "formats/api_responses.hpp"

namespace omra::account {

CommandAnswer upload_skin(const AccountEnv& env, const std::vector<std::uint8_t>& png_bytes) {
  auto png = normalize_skin_png(png_bytes);
  if (!png) return std::unexpected(std::move(png.error()));
  auto auth = auth_context(env, skin_no_profile_text);
  if (!auth) return std::unexpected(std::move(auth.error()));
  // The body is the rewritten PNG, so the caller's original bytes never reach the request.
  auto answer = doubly_signed_post(env, *auth, "/api/skins/upload", "image/png",
                                   std::string(png->begin(), png->end()));
  if (!answer) return std::unexpected(api_error_display(answer.error()));
  auto stored = decode_answer<formats::UploadSkinResponse>(std::move(*answer), "upload_skin");
  if (!stored) return std::unexpected(api_error_display(stored.error()));
  return json::to_json(*stored);
}

}  // namespace omra::account
