// The bodies the site API answers the account requests and the join ticket with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace omra::formats {

struct RegisterResponse {
  std::string username;
  std::string uuid;
  std::string server;
};

// The number has a default so that a value built without the codec does not hold an indeterminate
// one; the same goes for the numbers in the structs below.
struct IssueTempPasswordResponse {
  std::string username;
  std::string temp_password;
  std::int64_t expires_at = 0;
};

// `size_bytes` is unsigned, unlike the expiry fields, so it cannot represent a negative size.
struct UploadSkinResponse {
  std::string username;
  std::string sha256;
  std::string model;
  std::uint64_t size_bytes = 0;
};

struct ChallengeResponse {
  std::string nonce_b64;
  std::int64_t expires_at = 0;
};

struct LoginResponse {
  std::string ticket;
  std::int64_t expires_in = 0;
};

// The one body here with an optional member: an empty `reason` is distinct from a reason that is
// an empty string.
struct FingerprintBannedError {
  std::string error;
  std::optional<std::string> reason;
  std::string challenge;
};

std::expected<RegisterResponse, json::Error> deserialize_register_response(std::string_view body);
std::expected<FingerprintBannedError, json::Error> deserialize_fingerprint_banned_error(
    std::string_view body);
std::expected<IssueTempPasswordResponse, json::Error> deserialize_issue_temp_password_response(
    std::string_view body);
std::expected<UploadSkinResponse, json::Error> deserialize_upload_skin_response(
    std::string_view body);
std::expected<ChallengeResponse, json::Error> deserialize_challenge_response(std::string_view body);
std::expected<LoginResponse, json::Error> deserialize_login_response(std::string_view body);

}  // namespace omra::formats

namespace omra::json {
// Ties each JSON key to a struct member for the codec. The specialisations have to be visible
// wherever `from_json` is instantiated for these types, so they sit beside the structs.
template <>
struct Record<formats::RegisterResponse> {
  // A separate literal: renaming the struct does not change it.
  static constexpr std::string_view name = "RegisterResponse";
  static constexpr auto fields() {
    using T = formats::RegisterResponse;
    // The key strings are the wire names. Renaming a member leaves the JSON format alone, while
    // editing a string changes what is accepted.
    return std::make_tuple(required("username", &T::username), required("uuid", &T::uuid),
                           required("server", &T::server));
  }
};
template <>
struct Record<formats::IssueTempPasswordResponse> {
  static constexpr std::string_view name = "IssueTempPasswordResponse";
  static constexpr auto fields() {
    using T = formats::IssueTempPasswordResponse;
    // A member added to the struct must be listed here too, or the codec has no key for it and it
    // is left at its default.
    return std::make_tuple(required("username", &T::username),
                           required("temp_password", &T::temp_password),
                           required("expires_at", &T::expires_at));
  }
};
template <>
struct Record<formats::UploadSkinResponse> {
  static constexpr std::string_view name = "UploadSkinResponse";
  static constexpr auto fields() {
    using T = formats::UploadSkinResponse;
    return std::make_tuple(required("username", &T::username), required("sha256", &T::sha256),
                           required("model", &T::model), required("size_bytes", &T::size_bytes));
  }
};
template <>
struct Record<formats::ChallengeResponse> {
  static constexpr std::string_view name = "ChallengeResponse";
  static constexpr auto fields() {
    using T = formats::ChallengeResponse;
    // The member pointers carry the types, so `expires_at` is read as a signed 64-bit integer
    // because the struct declares it so.
    return std::make_tuple(required("nonce_b64", &T::nonce_b64),
                           required("expires_at", &T::expires_at));
  }
};
template <>
struct Record<formats::LoginResponse> {
  static constexpr std::string_view name = "LoginResponse";
  static constexpr auto fields() {
    using T = formats::LoginResponse;
    // This body uses the key `expires_in`, where the challenge and the temporary password use
    // `expires_at`; the two are not interchangeable.
    return std::make_tuple(required("ticket", &T::ticket), required("expires_in", &T::expires_in));
  }
};
template <>
struct Record<formats::FingerprintBannedError> {
  static constexpr std::string_view name = "FingerprintBannedError";
  static constexpr auto fields() {
    using T = formats::FingerprintBannedError;
    // `reason` is the only field here not marked required. The tuple keeps the struct's
    // declaration order, with `reason` between the two required fields.
    return std::make_tuple(required("error", &T::error), optional_positional("reason", &T::reason),
                           required("challenge", &T::challenge));
  }
};
}  // namespace omra::json
