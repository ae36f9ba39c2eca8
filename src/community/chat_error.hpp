// The chat module's error, the check of an outgoing chat text and the body of a chat message.
//
// | kind         | display text                                   |
// |--------------|------------------------------------------------|
// | `Http`       | "http: " + the HTTP client's description        |
// | `Io`         | "io: " + the read error                         |
// | `Crypto`     | "crypto: " + text (profile, folders, key store) |
// | `Server`     | "server: {status} {body}"                       |
// | `NoProfile`  | "auth: profile not found — login first"         |
// | `Validation` | "validation: " + code                           |
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "community/community_env.hpp"

namespace omra::community {

struct ChatError {
  enum class Kind { Http, Io, Crypto, Server, NoProfile, Validation };
  Kind kind = Kind::Http;
  std::string text;  // what follows the prefix; the body for `Server`
  std::uint16_t status = 0;

  static ChatError http(std::string text) { return {Kind::Http, std::move(text), 0}; }
  static ChatError io(std::string text) { return {Kind::Io, std::move(text), 0}; }
  static ChatError crypto(std::string text) { return {Kind::Crypto, std::move(text), 0}; }
  static ChatError server(std::uint16_t status, std::string body) {
    return {Kind::Server, std::move(body), status};
  }
  static ChatError no_profile() { return {Kind::NoProfile, {}, 0}; }
  static ChatError validation(std::string code) { return {Kind::Validation, std::move(code), 0}; }
};

std::string chat_error_to_string(const ChatError& e);

// The signed-in user for a chat request or stream: `NoProfile` when none is stored, `Crypto`
// with the failure's text otherwise.
std::expected<SignedUser, ChatError> chat_auth_context(const CommunityEnv& env);

// The trimmed text (Unicode white space at both ends), or `Validation` with "empty",
// "commands_disallowed" (starts with "/"), "control_chars" (below U+0020, U+007F or "§")
// or "too_long" (more than 256 characters), checked in that order.
std::expected<std::string, ChatError> check_chat_text(std::string_view text);

// {"message":"..."} in compact JSON.
std::string chat_message_body(std::string_view text);

// `chat_send`: checks the text, then posts it device-signed to "/api/chat/send" on the chat
// client. Answers null or the error's display text.
std::expected<std::string, std::string> chat_send(const CommunityEnv& env, std::string_view text);

}  // namespace omra::community
