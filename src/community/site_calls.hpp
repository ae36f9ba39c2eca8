// The community's calls to the site API: the five signed queries and the unsigned chat feed,
// whose answers pass through as JSON values, and the four signed posts. Errors are the API
// texts the pages know: "не авторизован", the account's own failure texts, "http: ...",
// "server status {code}: {body}" and "decoding: {label}: {reader's message}".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "community/community_env.hpp"
#include "net/form_urlencode.hpp"

namespace omra::community {

using CallAnswer = std::expected<std::string, std::string>;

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
