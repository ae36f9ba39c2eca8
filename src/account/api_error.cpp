#include "account/api_error.hpp"

namespace omra::account {

std::string api_error_display(const ApiError& e) {
  switch (e.kind) {
    case ApiError::Kind::Http:
      return "http: " + e.text;
    case ApiError::Kind::Status:
      return "server status " + std::to_string(e.status) + ": " + e.text;
    case ApiError::Kind::FingerprintBanned:
      return "fingerprint banned: " + e.text;
    case ApiError::Kind::Decoding:
      return "decoding: " + e.text;
    case ApiError::Kind::Crypto:
      return "crypto: " + e.text;
  }
  return e.text;
}

}  // namespace omra::account
