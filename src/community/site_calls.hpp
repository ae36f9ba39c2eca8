// The community's calls to the site API: the five signed queries and the unsigned chat feed,
// whose answers pass through as JSON values, and the four signed posts. Errors are the API
// texts the pages know: "не авторизован", the account's own failure texts, "http: ...",
// "server status {code}: {body}" and "decoding: {label}: {reader's message}".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "community/community_env.hpp"
#include "net/form_urlencode.hpp"

namespace omra::community {

using CallAnswer = std::expected<std::string, std::string>;

// The most of an answer body any of these calls (and `chat_send`) reads. A query or post
// answer beyond it fails with the HTTP client's "response body too large" text; where the
// body of a refused answer only adds to the status text (the presence ping, `chat_send`), it
// counts as unreadable, so as empty.
inline constexpr std::uint64_t max_answer_bytes = 8 * 1024 * 1024;

// A request read status first: a success ends at its head unless `read_success` is set;
// another status reads the body, which is empty when it breaks off or passes
// `max_answer_bytes`. `failure` is set only when no head arrived.
struct StatusAnswer {
  std::uint16_t status = 0;
  std::string body;
  std::optional<net::HttpError> failure;
  bool is_success() const { return status >= 200 && status <= 299; }
};
StatusAnswer send_reading_bounded(const net::Client& client, const net::Request& request,
                                  bool read_success);

struct QuerySpec {
  std::string_view path;
  std::string_view label;  // of the decoding error, without its ": "
  bool signed_request = true;
};

// GET of `spec.path` with the query pairs in order; the answer's JSON value re-encoded
// compactly.
CallAnswer query(const CommunityEnv& env, const QuerySpec& spec,
                 const std::vector<net::QueryPair>& pairs);

// A signed JSON POST of `body`; null on a 2xx answer, whose body is not looked at.
CallAnswer signed_post(const CommunityEnv& env, std::string_view path, std::string body);

// The presence ping: a signed POST without a body, status first (a 2xx answer's body is never
// read; another status reads it, a failure while reading counting as an empty body).
CallAnswer presence_ping(const CommunityEnv& env);

// Bodies of the game chat's posts, keys in ascending byte order.
std::string chat_post_body(std::int64_t server, std::string_view character,
                           std::string_view message);
std::string pm_post_body(std::int64_t server, std::string_view from_char, std::string_view to_char,
                         std::string_view message);
std::string clan_post_body(std::int64_t server, std::string_view character,
                           std::string_view message);

}  // namespace omra::community
