// The request frames of the site API: the launcher-signed account POST, the doubly signed
// skin upload and the device-signed calls that the account and the community features are
// built on. Each frame reads the clock once, signs, sends on the environment's client and reads
// the answer; what the answer means is the caller's.
//
// Header orders (after the client's own Host and User-Agent, and Content-Length for a body):
//   launcher-signed JSON POST: Content-Type, X-Launcher-TS, X-Launcher-Sig
//   device-signed JSON POST:   Content-Type, X-User, X-TS, X-Sig
//   device-signed empty POST:  X-User, X-TS, X-Sig
//   device-signed GET:         X-User, X-TS, X-Sig (the query is in the URL, not signed)
//   doubly signed PNG POST:    Content-Type, X-Launcher-TS, X-Launcher-Sig, X-User, X-TS, X-Sig
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_env.hpp"
#include "account/api_error.hpp"
#include "account/keystore.hpp"
#include "json/codec.hpp"
#include "net/form_urlencode.hpp"

namespace omra::account {

// The signed-in user name from "profile.json" and the device key, for one call.
struct AuthContext {
  std::string username;
  DeviceKey key;
};

inline constexpr const char* not_signed_in_text = "не авторизован";

// The most of an answer any call of these frames reads: each answers a small record (an
// error page included), so a longer body ends the call with the HTTP client's
// "response body too large" text instead of taking the memory.
inline constexpr std::uint64_t max_answer_bytes = 1 << 20;

// Profile first, then the key store, so that a signed-out launcher never creates a key here.
// No profile: `no_profile_text`. Other failures: the folders' text, "io: "/"json: " for the
// profile, the key store's own text.
std::expected<AuthContext, std::string> auth_context(const AccountEnv& env,
                                                     std::string_view no_profile_text);
// The same steps, with no profile as nothing rather than a text (for callers that word it
// their own way).
std::expected<std::optional<AuthContext>, std::string> stored_auth_context(const AccountEnv& env);
// As the community calls take it: no profile is "не авторизован".
std::expected<AuthContext, std::string> api_auth_context(const AccountEnv& env);

// An answer read in full: the status and the body as text (bytes that are no UTF-8 become
// U+FFFD, so the text can always be shown).
struct ApiAnswer {
  std::uint16_t status = 0;
  std::string body;

  bool is_success() const { return status >= 200 && status <= 299; }
};

// POST with the launcher request MAC over `body`.
std::expected<ApiAnswer, ApiError> launcher_signed_post(const AccountEnv& env,
                                                        std::string_view path, std::string body);
// POST of `body` with `content_type`, signed with both the MAC and the device key over one
// time stamp.
std::expected<ApiAnswer, ApiError> doubly_signed_post(const AccountEnv& env,
                                                      const AuthContext& auth,
                                                      std::string_view path,
                                                      std::string_view content_type,
                                                      std::string body);
// Device-signed JSON POST.
std::expected<ApiAnswer, ApiError> device_signed_post(const AccountEnv& env,
                                                      const AuthContext& auth,
                                                      std::string_view path, std::string body);
// Device-signed GET; the query pairs are form-urlencoded in their order.
std::expected<ApiAnswer, ApiError> device_signed_get(const AccountEnv& env, const AuthContext& auth,
                                                     std::string_view path,
                                                     const std::vector<net::QueryPair>& query);
// Device-signed POST without a body, read status first: a 2xx answers at once and its body is
// never read; any other status reads the body (a failure while reading gives an empty text)
// and is `status`.
std::expected<void, ApiError> device_signed_post_status_first(const AccountEnv& env,
                                                              const AuthContext& auth,
                                                              std::string_view path);

// A 2xx answer's body, or `status` with the code and the whole body.
std::expected<std::string, ApiError> success_body(ApiAnswer answer);

// A 2xx answer decoded as T (white space around the value allowed, nothing else), or
// `decoding` with "{label}: " and the reader's message, or `status`.
template <class T>
std::expected<T, ApiError> decode_answer(ApiAnswer answer, std::string_view label) {
  auto body = success_body(std::move(answer));
  if (!body) return std::unexpected(std::move(body.error()));
  auto value = json::from_json<T>(*body);
  if (!value) return std::unexpected(ApiError::decoding(label, value.error().message));
  return std::move(*value);
}

}  // namespace omra::account
