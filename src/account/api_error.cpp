/*
 * Turns an ApiError into text by putting a prefix chosen by its kind before its own text. Only
 * `status` adds the number, as in "server status 404: not found".
 */
#include "account/api_error.hpp"

namespace omra::account {

std::string api_error_display(const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::http:
      return "http: " + e.text;
    case ApiError::Kind::status:
      return "server status " + std::to_string(e.status) + ": " + e.text;
    case ApiError::Kind::fingerprint_banned:
      return "fingerprint banned: " + e.text;
    case ApiError::Kind::decoding:
      return "decoding: " + e.text;
    case ApiError::Kind::crypto:
      return "crypto: " + e.text;
  }
  return e.text;
}

}  // namespace omra::account
