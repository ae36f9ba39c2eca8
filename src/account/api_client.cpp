/*
 * Builds, signs and sends the requests to the site API and turns what comes back into a status
 * with text or an ApiError. A caller first gets an AuthContext from the stored profile and the key
 * store, then passes it to a device-signed frame; the launcher-signed frame works without one. In
 * each frame the time stamp, the path and the body that are signed must be the ones that are sent,
 * so signing comes before the body is moved into the request. Most frames leave the status to
 * success_body, while the status-first one judges it itself.
 */
#include "account/api_client.hpp"

#include "account/profile_file.hpp"
#include "account/request_signature.hpp"
#include "text/charset.hpp"

namespace omra::account {

namespace {

// The body as text in the charset the answer names (UTF-8 when it names none).
std::string answer_text(const net::ResponseHead& head, std::string_view body) {
  return text::decode_answer_text(body, head.header("Content-Type").value_or(""));
}

// Joins the two as they are and adds no slash. The signatures take `path` alone, without the base
// URL.
std::string url_of(const AccountEnv& env, std::string_view path) {
  return env.config.api_base_url + std::string(path);
}

// Does not look at the status: a 404 that fetch returns becomes an ApiAnswer like a 200 does, and
// success_body later turns it into an error.
std::expected<ApiAnswer, ApiError> send(const AccountEnv& env, const net::Request& request) {
  auto response = env.http->fetch(request, nullptr, max_answer_bytes);
  if (!response) return std::unexpected(ApiError::http(response.error()));
  return ApiAnswer{response->head.status, answer_text(response->head, response->body)};
}

// `ts` must be the text of the same number that went into `signature`, since the two headers are
// sent as a pair. Appends to the headers already there, so the call's place in a frame sets the
// header order.
void add_device_headers(net::Headers& headers, const AuthContext& auth, const std::string& ts,
                        std::string signature) {
  headers.push_back({"X-User", auth.username});
  headers.push_back({"X-TS", ts});
  headers.push_back({"X-Sig", std::move(signature)});
}

}  // namespace

std::expected<std::optional<AuthContext>, std::string> stored_auth_context(const AccountEnv& env) {
  auto path = profile_path(env);
  if (!path) return std::unexpected(std::move(path.error()));
  auto profile = load_profile(*path);
  if (!profile) return std::unexpected(profile.error().display());
  if (!*profile) return std::optional<AuthContext>{};
  auto root = data_root(env);
  if (!root) return std::unexpected(std::move(root.error()));
  // With a profile but no key file this creates a key and writes it, so a call that looks like a
  // plain read can change the disk.
  auto key = load_or_create_keystore(*root, *env.protection);
  if (!key) return std::unexpected(key.error().display());
  return std::optional<AuthContext>{AuthContext{std::move((*profile)->username), std::move(*key)}};
}

std::expected<AuthContext, std::string> auth_context(const AccountEnv& env,
                                                     std::string_view no_profile_text) {
  auto context = stored_auth_context(env);
  if (!context) return std::unexpected(std::move(context.error()));
  // Only the missing profile gets the caller's wording; the errors of the steps before it pass
  // through unchanged above.
  if (!*context) return std::unexpected(std::string(no_profile_text));
  return std::move(**context);
}

std::expected<AuthContext, std::string> api_auth_context(const AccountEnv& env) {
  return auth_context(env, not_signed_in_text);
}

std::expected<ApiAnswer, ApiError> launcher_signed_post(const AccountEnv& env,
                                                        std::string_view path, std::string body) {
  const std::int64_t ts = env.clock();
  // Reads `body` while it is still whole, as the move into the request comes later. A MAC that
  // cannot be made ends the call as `crypto` before anything is sent.
  auto mac = request_mac(env.config.request_key_hex, "POST", path, ts, body);
  if (!mac) return std::unexpected(ApiError::crypto(std::move(mac.error())));
  net::Request request;
  request.method = net::Method::post;
  request.url = url_of(env, path);
  request.headers = {{"Content-Type", "application/json"},
                     {"X-Launcher-TS", std::to_string(ts)},
                     {"X-Launcher-Sig", std::move(*mac)}};
  request.body = std::move(body);
  return send(env, request);
}

std::expected<ApiAnswer, ApiError> doubly_signed_post(const AccountEnv& env,
                                                      const AuthContext& auth,
                                                      std::string_view path,
                                                      std::string_view content_type,
                                                      std::string body) {
  const std::int64_t ts = env.clock();
  auto mac = request_mac(env.config.request_key_hex, "POST", path, ts, body);
  if (!mac) return std::unexpected(ApiError::crypto(std::move(mac.error())));
  // Shared by X-Launcher-TS and X-TS. A second clock reading could differ from the number that was
  // signed.
  const std::string ts_text = std::to_string(ts);
  net::Request request;
  request.method = net::Method::post;
  request.url = url_of(env, path);
  request.headers = {{"Content-Type", std::string(content_type)},
                     {"X-Launcher-TS", ts_text},
                     {"X-Launcher-Sig", std::move(*mac)}};
  // The device signature covers the same method, path, time and body as the MAC. The content type
  // and the user name are passed to neither.
  add_device_headers(request.headers, auth, ts_text,
                     sign_with_device_key(auth.key, "POST", path, ts, body));
  request.body = std::move(body);
  return send(env, request);
}

std::expected<ApiAnswer, ApiError> device_signed_post(const AccountEnv& env,
                                                      const AuthContext& auth,
                                                      std::string_view path, std::string body) {
  const std::int64_t ts = env.clock();
  net::Request request;
  request.method = net::Method::post;
  request.url = url_of(env, path);
  request.headers = {{"Content-Type", "application/json"}};
  // The signature is made while this argument is evaluated, ahead of the move of `body` below.
  // With the two statements swapped, it would be made over a moved-from string.
  add_device_headers(request.headers, auth, std::to_string(ts),
                     sign_with_device_key(auth.key, "POST", path, ts, body));
  request.body = std::move(body);
  return send(env, request);
}

std::expected<ApiAnswer, ApiError> device_signed_get(const AccountEnv& env, const AuthContext& auth,
                                                     std::string_view path,
                                                     const std::vector<net::QueryPair>& query) {
  const std::int64_t ts = env.clock();
  net::Request request;
  request.method = net::Method::get;
  request.url = net::url_with_query(url_of(env, path), query);
  // The signed body is the empty string, as a GET has none, and the path is the one without the
  // query, so two calls that differ only in their query sign the same text apart from the time.
  add_device_headers(request.headers, auth, std::to_string(ts),
                     sign_with_device_key(auth.key, "GET", path, ts, ""));
  return send(env, request);
}

std::expected<void, ApiError> device_signed_post_status_first(const AccountEnv& env,
                                                              const AuthContext& auth,
                                                              std::string_view path) {
  const std::int64_t ts = env.clock();
  net::Request request;
  request.method = net::Method::post;
  request.url = url_of(env, path);
  // No Content-Type is set, and the empty string stands for the missing body in the signature.
  add_device_headers(request.headers, auth, std::to_string(ts),
                     sign_with_device_key(auth.key, "POST", path, ts, ""));
  auto answer = net::send_status_first(*env.http, request, max_answer_bytes);
  // No head arrived: the request itself failed.
  if (answer.status == 0 && answer.failure)
    return std::unexpected(ApiError::http(std::move(*answer.failure)));
  // Decided by the status alone. A failure that comes with a status is not reported as `http`:
  // with 200 the call still succeeds, with 500 it becomes `status` with whatever body text was
  // read.
  if (answer.is_success()) return {};
  return std::unexpected(
      ApiError::server_status(answer.status, answer_text(answer.head, answer.body)));
}

std::expected<std::string, ApiError> success_body(ApiAnswer answer) {
  // 204 passes with its empty body, while 304 becomes an error that carries the code and the text.
  // decode_answer relies on this, so its JSON reader is not given an error page sent with a
  // failing status.
  if (!answer.is_success())
    return std::unexpected(ApiError::server_status(answer.status, std::move(answer.body)));
  return std::move(answer.body);
}

}  // namespace omra::account
