// What the community commands and streams are built with. The composition root fills in the
// signed-in account (the community module never reads the profile or the key store itself);
// tests put in a fixed user, their own clients and a scripted clock.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "net/http_client.hpp"

namespace omra::community {

// The signed-in account for one call or one stream task. `sign` gives the device signature
// (88 characters of padded base64) over the canonical text of one request; it owns what it
// needs, so a stream task can keep it after the user has signed out.
struct SignedUser {
  std::string username;
  std::function<std::string(std::string_view method, std::string_view path, std::int64_t timestamp,
                            std::string_view body)>
      sign;
};

// Why no signed user could be made: no profile is stored, or the text of the folders', the
// profile's or the key store's failure.
struct AuthFailure {
  bool no_profile = false;
  std::string text;
};

struct CommunityEnv {
  Config config;
  std::function<std::expected<SignedUser, AuthFailure>()> signed_user;
  // Whole Unix seconds, 0 before 1970.
  std::function<std::int64_t()> clock;
  const net::Client* api_http = nullptr;     // queries and the posts of the game chat
  const net::Client* chat_http = nullptr;    // `chat_send`
  const net::Client* stream_http = nullptr;  // the event streams, no time-out
};

}  // namespace omra::community
