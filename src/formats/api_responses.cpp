/*
 * Parses each response body by handing it to `json::from_json` with the wanted type, whose
 * `Record` specialisation in the header lists the JSON keys. The codec's error is passed on
 * unchanged, so callers see its `json::Error` directly. The structs own their strings, so a result
 * may outlive `body`.
 */
#include "formats/api_responses.hpp"

namespace omra::formats {

std::expected<RegisterResponse, json::Error> deserialize_register_response(std::string_view body) {
  return json::from_json<RegisterResponse>(body);
}
std::expected<FingerprintBannedError, json::Error> deserialize_fingerprint_banned_error(
    std::string_view body) {
  return json::from_json<FingerprintBannedError>(body);
}
std::expected<IssueTempPasswordResponse, json::Error> deserialize_issue_temp_password_response(
    std::string_view body) {
  return json::from_json<IssueTempPasswordResponse>(body);
}
std::expected<UploadSkinResponse, json::Error> deserialize_upload_skin_response(
    std::string_view body) {
  return json::from_json<UploadSkinResponse>(body);
}
std::expected<ChallengeResponse, json::Error> deserialize_challenge_response(
    std::string_view body) {
  return json::from_json<ChallengeResponse>(body);
}
std::expected<LoginResponse, json::Error> deserialize_login_response(std::string_view body) {
  return json::from_json<LoginResponse>(body);
}

}  // namespace omra::formats
