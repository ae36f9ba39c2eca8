/*
 * Checks a chat message, signs it as the local user and posts it to the community server. The text
 * is checked before the user is asked for, so a message that cannot be sent fails without touching
 * the identity. The JSON body is built before the headers because the signature covers it.
 * Failures from the steps are carried as a typed error and turned into one prefixed string at the
 * end.
 */
#include "community/chat_error.hpp"

#include <cstddef>
#include <cstdint>

#include "community/site_calls.hpp"
#include "json/writer.hpp"
#include "text/unicode_text.hpp"

namespace omra::community {

namespace {

// Counts code points, not bytes: 256 two-byte characters take 512 bytes and still pass.
constexpr std::size_t max_chat_characters = 256;

// The text is a JSON string and therefore UTF-8; only the lead byte decides the length.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Joins the payload bits of the `n` bytes at `i`, which must lie within `s`. C2 A7 gives (0x02 <<
// 6) | 0x27 = 0xA7.
std::uint32_t code_point_at(std::string_view s, std::size_t i, std::size_t n) {
  auto b = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
  };
  switch (n) {
    case 1:
      return b(i);
    case 2:
      return ((b(i) & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    case 3:
      return ((b(i) & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    default:
      return ((b(i) & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) |
             (b(i + 3) & 0x3Fu);
  }
}

}  // namespace

std::string chat_error_to_string(const ChatError& e) {
  switch (e.kind) {
    case ChatError::Kind::http:
      return "http: " + e.text;
    case ChatError::Kind::io:
      return "io: " + e.text;
    case ChatError::Kind::crypto:
      return "crypto: " + e.text;
    case ChatError::Kind::server:
      return "server: " + std::to_string(e.status) + " " + e.text;
    case ChatError::Kind::no_profile:
      return "auth: profile not found — login first";
    case ChatError::Kind::validation:
      return "validation: " + e.text;
  }
  return e.text;
}

// Keeps a missing profile apart from other failures, since the user can cure it by logging in; the
// rest become crypto errors with their own text.
std::expected<SignedUser, ChatError> chat_auth_context(const CommunityEnv& env) {
  auto user = env.signed_user();
  if (user) return std::move(*user);
  if (user.error().no_profile) return std::unexpected(ChatError::no_profile());
  return std::unexpected(ChatError::crypto(std::move(user.error().text)));
}

// Returns the trimmed text, which is what gets sent. Trimming comes first, so leading spaces
// cannot hide a slash and outer white space does not count towards the length.
std::expected<std::string, ChatError> check_chat_text(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(ChatError::validation("empty"));
  if (trimmed.front() == '/') return std::unexpected(ChatError::validation("commands_disallowed"));
  std::size_t characters = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t n = sequence_length(static_cast<unsigned char>(trimmed[i]));
    // A sequence cut off by the end of the text is shortened, so decoding does not read past it.
    if (i + n > trimmed.size()) n = trimmed.size() - i;
    const std::uint32_t c = code_point_at(trimmed, i, n);
    // Line breaks and tabs inside the text fall under this as well. As the length is compared
    // after the loop, a text with both faults reports this one.
    if (c < 0x20 || c == 0x7F || c == 0xA7)
      return std::unexpected(ChatError::validation("control_chars"));
    ++characters;
    i += n;
  }
  if (characters > max_chat_characters) return std::unexpected(ChatError::validation("too_long"));
  return std::string(trimmed);
}

std::string chat_message_body(std::string_view text) {
  std::string body = "{\"message\":";
  json::append_quoted(body, text);
  body += '}';
  return body;
}

std::expected<std::string, std::string> chat_send(const CommunityEnv& env, std::string_view text) {
  auto checked = check_chat_text(text);
  if (!checked) return std::unexpected(chat_error_to_string(checked.error()));
  auto user = chat_auth_context(env);
  if (!user) return std::unexpected(chat_error_to_string(user.error()));
  std::string body = chat_message_body(*checked);
  const std::int64_t ts = env.clock();
  constexpr std::string_view path = "/api/chat/send";
  net::Request request;
  request.method = net::Method::post;
  request.url = env.config.api_base_url + std::string(path);
  // The signature is made over the same path, time and body that are sent, so a change to one must
  // reach both. The body may be moved into the request only after this.
  request.headers = {{"Content-Type", "application/json"},
                     {"X-User", user->username},
                     {"X-TS", std::to_string(ts)},
                     {"X-Sig", user->sign("POST", path, ts, body)}};
  request.body = std::move(body);
  // The body of an answer is read whole; a failure while reading it, or a body beyond the
  // bound, leaves it empty.
  auto answer = send_reading_bounded(*env.chat_http, request, true);
  if (answer.failure)
    return std::unexpected(chat_error_to_string(ChatError::http(answer.failure->display())));
  const std::uint16_t status = answer.status;
  // Any status outside 200–299 is an error that carries the answer's text, converted because those
  // bytes need not be valid UTF-8.
  if (status < 200 || status > 299)
    return std::unexpected(
        chat_error_to_string(ChatError::server(status, text::lossy_utf8(answer.body))));
  // Success gives the JSON literal null; the answer's body is not passed on.
  return std::string("null");
}

}  // namespace omra::community
