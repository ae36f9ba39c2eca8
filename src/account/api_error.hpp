// The error of every call to the site API, with its display text.
//
// | kind                 | display text                                     |
// |----------------------|--------------------------------------------------|
// | `http`               | "http: " + the HTTP client's description         |
// | `status`             | "server status {code}: {whole body text}"        |
// | `fingerprint_banned` | "fingerprint banned: " + challenge (the commands |
// |                      | that meet it answer the challenge text alone)    |
// | `decoding`           | "decoding: " + label + ": " + reader's message   |
// | `crypto`             | "crypto: " + text ("hmac key hex: ...")          |
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_error.hpp"

namespace omra::account {

struct ApiError {
  enum class Kind { http, status, fingerprint_banned, decoding, crypto };
  Kind kind = Kind::http;
  // `http`: the client's description; `status`: the body text; `decoding`, `crypto`: the text
  // after the prefix; `fingerprint_banned`: the challenge.
  std::string text;
  std::uint16_t status = 0;
  std::optional<std::string> reason;  // `fingerprint_banned` only; never shown

  static ApiError http(const net::HttpError& e) { return {Kind::http, e.display(), 0, {}}; }
  static ApiError server_status(std::uint16_t code, std::string body) {
    return {Kind::status, std::move(body), code, {}};
  }
  static ApiError banned(std::string challenge, std::optional<std::string> reason) {
    return {Kind::fingerprint_banned, std::move(challenge), 403, std::move(reason)};
  }
  static ApiError decoding(std::string_view label, std::string_view message) {
    return {Kind::decoding, std::string(label) + ": " + std::string(message), 0, {}};
  }
  static ApiError crypto(std::string text) { return {Kind::crypto, std::move(text), 0, {}}; }
};

std::string api_error_display(const ApiError& e);

}  // namespace omra::account
