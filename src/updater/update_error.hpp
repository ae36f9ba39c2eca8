// The one error of the update check and the update install, as a value with the text the
// launcher window shows.
//
// | kind                | display text                                     |
// |---------------------|--------------------------------------------------|
// | `transport`         | "http: " + the HTTP client's error text           |
// | `file`              | "io: " + the system's error text                  |
// | `reading`           | "parse: " + the text                              |
// | `signature_mismatch`| "signature mismatch"                              |
// | `key_not_configured`| "signing pubkey not configured for this build"    |
// | `server`            | "server: " + the text                             |
// | `other`             | the text alone                                    |
#pragma once

#include <string>
#include <string_view>

#include "net/http_error.hpp"

namespace omra::updater {

enum class UpdateErrorKind {
  transport,
  file,
  reading,
  signature_mismatch,
  key_not_configured,
  server,
  other,
};

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::other;
  std::string detail;

  static UpdateError transport(const net::HttpError& e);
  static UpdateError file(std::string text);
  static UpdateError reading(std::string text);
  static UpdateError signature_mismatch();
  static UpdateError key_not_configured();
  static UpdateError server(std::string text);
  static UpdateError other(std::string text);

  std::string display() const;
};

}  // namespace omra::updater
