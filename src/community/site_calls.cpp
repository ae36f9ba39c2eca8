/*
 * Builds, signs and sends requests to the site API and turns each outcome into either JSON text or
 * an error text. `query` and `signed_post` go through `send`, which takes the whole answer at
 * once, while `presence_ping` uses `send_reading_bounded`, which sees the status before the body.
 * Signed calls first get the account from `api_auth_context`, so without one they fail before
 * anything is sent; `add_signature` then adds the headers. The body builders at the end make JSON
 * text only and send nothing.
 */
#include "community/site_calls.hpp"

#include <map>
#include <optional>

#include "json/codec.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "text/unicode_text.hpp"

namespace omra::community {

namespace {

constexpr const char* not_signed_in = "не авторизован";

std::expected<SignedUser, std::string> api_auth_context(const CommunityEnv& env) {
  auto user = env.signed_user();
  if (user) return std::move(*user);
  if (user.error().no_profile) return std::unexpected(std::string(not_signed_in));
  return std::unexpected(std::move(user.error().text));
}

// `ts` goes both into a header and into the signed data, so callers read the clock once. `method`,
// `path` and `body` are signed as given and have to match what the caller puts in the request.
void add_signature(net::Request& request, const SignedUser& user, std::string_view method,
                   std::string_view path, std::int64_t ts, std::string_view body) {
  request.headers.push_back({"X-User", user.username});
  request.headers.push_back({"X-TS", std::to_string(ts)});
  request.headers.push_back({"X-Sig", user.sign(method, path, ts, body)});
}

std::string http_text(const net::HttpError& e) { return "http: " + e.display(); }

std::string status_text(std::uint16_t status, std::string_view body) {
  return "server status " + std::to_string(status) + ": " + std::string(body);
}

struct Answer {
  std::uint16_t status = 0;
  std::string body;
};

// The whole answer; any failure, also while reading the body, is `http`.
std::expected<Answer, std::string> send(const net::Client& client, const net::Request& request) {
  auto response = client.fetch(request, nullptr, max_answer_bytes);
  if (!response) return std::unexpected(http_text(response.error()));
  return Answer{response->head.status, text::lossy_utf8(response->body)};
}

// Object members in ascending byte order of their keys, as the site reads the game chat's
// posts.
std::string sorted_object(const std::map<std::string, std::string, std::less<>>& members) {
  std::string out = "{";
  for (const auto& [key, json_value] : members) {
    // `out` holds only the opening brace before the first member, so the size test puts commas
    // between members and none in front: {"a":1,"b":2}.
    if (out.size() > 1) out += ',';
    json::append_quoted(out, key);
    out += ':';
    // Values are inserted raw, so they must already be JSON: strings come through `quoted`,
    // numbers as digits.
    out += json_value;
  }
  out += '}';
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

}  // namespace

StatusAnswer send_reading_bounded(const net::Client& client, const net::Request& request,
                                  bool read_success) {
  StatusAnswer answer;
  bool too_large = false;
  net::StreamHandler handler;
  handler.on_head = [&](const net::ResponseHead& head) {
    answer.status = head.status;
    return answer.is_success() && !read_success ? net::Flow::stop : net::Flow::proceed;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    // The check comes before the append, so the body never grows past the limit: exactly
    // `max_answer_bytes` is accepted, one byte more stops the stream.
    if (answer.body.size() + chunk.size() > max_answer_bytes) {
      too_large = true;
      return net::Flow::stop;
    }
    answer.body.append(chunk);
    return net::Flow::proceed;
  };
  auto end = client.stream(request, handler);
  // Once a head has arrived, its status decides the outcome even if the body breaks off, so a
  // failure is kept only while the status is still 0.
  if (!end && answer.status == 0) answer.failure = std::move(end.error());
  // A body cut short is dropped whole, so no caller takes part of it for the full text.
  if (!end || too_large) answer.body.clear();
  return answer;
}

CallAnswer query(const CommunityEnv& env, const QuerySpec& spec,
                 const std::vector<net::QueryPair>& pairs) {
  net::Request request;
  request.url = net::url_with_query(env.config.api_base_url + std::string(spec.path), pairs);
  if (spec.signed_request) {
    auto user = api_auth_context(env);
    if (!user) return std::unexpected(std::move(user.error()));
    add_signature(request, *user, "GET", spec.path, env.clock(), {});
  }
  auto answer = send(*env.api_http, request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(status_text(answer->status, answer->body));
  // Parsing and writing again makes sure the answer is one JSON value and gives it the compact
  // form; an empty 2xx body is therefore a decoding error.
  auto value = json::from_json<json::Value>(answer->body);
  if (!value)
    return std::unexpected("decoding: " + std::string(spec.label) + ": " + value.error().message);
  return json::to_json(*value);
}

CallAnswer signed_post(const CommunityEnv& env, std::string_view path, std::string body) {
  auto user = api_auth_context(env);
  if (!user) return std::unexpected(std::move(user.error()));
  net::Request request;
  request.method = net::Method::post;
  request.url = env.config.api_base_url + std::string(path);
  request.headers.push_back({"Content-Type", "application/json"});
  // Signing must come before the move below, which takes the text out of `body`; the signed bytes
  // are then the ones sent.
  add_signature(request, *user, "POST", path, env.clock(), body);
  request.body = std::move(body);
  auto answer = send(*env.api_http, request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(status_text(answer->status, answer->body));
  return std::string("null");
}

CallAnswer presence_ping(const CommunityEnv& env) {
  constexpr std::string_view path = "/api/presence/ping";
  auto user = api_auth_context(env);
  if (!user) return std::unexpected(std::move(user.error()));
  net::Request request;
  request.method = net::Method::post;
  request.url = env.config.api_base_url + std::string(path);
  add_signature(request, *user, "POST", path, env.clock(), {});
  auto answer = send_reading_bounded(*env.api_http, request, false);
  // Status 0 means no head arrived; without a recorded failure a fixed text stands in, so the
  // caller still gets an error.
  if (answer.status == 0) {
    if (answer.failure) return std::unexpected(http_text(*answer.failure));
    return std::unexpected("http: no answer");
  }
  if (answer.is_success()) return std::string("null");
  return std::unexpected(status_text(answer.status, text::lossy_utf8(answer.body)));
}

// For server 7, character A and message hi this gives {"char":"A","message":"hi","server":7}; the
// key is `char` here but `character` in the clan post.
std::string chat_post_body(std::int64_t server, std::string_view character,
                           std::string_view message) {
  return sorted_object({{"char", quoted(character)},
                        {"message", quoted(message)},
                        {"server", std::to_string(server)}});
}

std::string pm_post_body(std::int64_t server, std::string_view from_char, std::string_view to_char,
                         std::string_view message) {
  return sorted_object({{"from_char", quoted(from_char)},
                        {"message", quoted(message)},
                        {"server", std::to_string(server)},
                        {"to_char", quoted(to_char)}});
}

std::string clan_post_body(std::int64_t server, std::string_view character,
                           std::string_view message) {
  return sorted_object({{"character", quoted(character)},
                        {"message", quoted(message)},
                        {"server", std::to_string(server)}});
}

}  // namespace omra::community
