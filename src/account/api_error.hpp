// The error of every call to the site API, with its display text.
//
// | kind                | display text                                     |
// |---------------------|--------------------------------------------------|
// | `Http`              | "http: " + the HTTP client's description         |
// | `Status`            | "server status {code}: {whole body text}"        |
// | `FingerprintBanned` | "fingerprint banned: " + challenge (the commands |
// |                     | that meet it answer the challenge text alone)    |
// | `Decoding`          | "decoding: " + label + ": " + reader's message   |
// | `Crypto`            | "crypto: " + text ("hmac key hex: ...")          |
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_error.hpp"

namespace omra::account {

struct ApiError {
  enum class Kind { Http, Status, FingerprintBanned, Decoding, Crypto };
  Kind kind = Kind::Http;
  // Http: the client's description; Status: the body text; Decoding, Crypto: the text after
  // the prefix; FingerprintBanned: the challenge.
  std::string text;
  std::uint16_t status = 0;
  std::optional<std::string> reason;  // FingerprintBanned only; never shown

  static ApiError http(const net::HttpError& e) { return {Kind::Http, e.display(), 0, {}}; }
  static ApiError server_status(std::uint16_t code, std::string body) {
    return {Kind::Status, std::move(body), code, {}};
  }
  static ApiError banned(std::string challenge, std::optional<std::string> reason) {
    return {Kind::FingerprintBanned, std::move(challenge), 403, std::move(reason)};
  }
  static ApiError decoding(std::string_view label, std::string_view message) {
    return {Kind::Decoding, std::string(label) + ": " + std::string(message), 0, {}};
  }
  static ApiError crypto(std::string text) { return {Kind::Crypto, std::move(text), 0, {}}; }
};

std::string api_error_display(const ApiError& e);

}  // namespace omra::account
