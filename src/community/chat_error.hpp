// The chat module's error, the check of an outgoing chat text and the body of a chat message.
//
// | kind         | display text                                   |
// |--------------|------------------------------------------------|
// | `http`       | "http: " + the HTTP client's description        |
// | `io`         | "io: " + the read error                         |
// | `crypto`     | "crypto: " + text (profile, folders, key store) |
// | `server`     | "server: {status} {body}"                       |
// | `no_profile` | "auth: profile not found — login first"         |
// | `validation` | "validation: " + code                           |
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "community/community_env.hpp"

namespace omra::community {

struct ChatError {
  enum class Kind { http, io, crypto, server, no_profile, validation };
  Kind kind = Kind::http;
  std::string text;  // what follows the prefix; the body for `server`
  std::uint16_t status = 0;

  static ChatError http(std::string text) { return {Kind::http, std::move(text), 0}; }
  static ChatError io(std::string text) { return {Kind::io, std::move(text), 0}; }
  static ChatError crypto(std::string text) { return {Kind::crypto, std::move(text), 0}; }
  static ChatError server(std::uint16_t status, std::string body) {
    return {Kind::server, std::move(body), status};
  }
  static ChatError no_profile() { return {Kind::no_profile, {}, 0}; }
  static ChatError validation(std::string code) { return {Kind::validation, std::move(code), 0}; }
};

std::string chat_error_to_string(const ChatError& e);

// The signed-in user for a chat request or stream: `no_profile` when none is stored, `crypto`
// with the failure's text otherwise.
std::expected<SignedUser, ChatError> chat_auth_context(const CommunityEnv& env);

// The trimmed text (Unicode white space at both ends), or `validation` with "empty",
// "commands_disallowed" (starts with "/"), "control_chars" (below U+0020, U+007F or "§")
// or "too_long" (more than 256 characters), checked in that order.
std::expected<std::string, ChatError> check_chat_text(std::string_view text);

// {"message":"..."} in compact JSON.
std::string chat_message_body(std::string_view text);

// `chat_send`: checks the text, then posts it device-signed to "/api/chat/send" on the chat
// client. Answers null or the error's display text.
std::expected<std::string, std::string> chat_send(const CommunityEnv& env, std::string_view text);

}  // namespace omra::community
