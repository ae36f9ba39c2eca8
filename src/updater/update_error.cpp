/*
 * Pairs each failure with a kind and turns the pair into the text shown to the user. The prefix is
 * added only in `display`, so callers pass the bare text: `server("updates.json 404 Not Found")`
 * displays as "server: updates.json 404 Not Found".
 */
#include "updater/update_error.hpp"

#include <utility>

namespace omra::updater {

UpdateError UpdateError::transport(const net::HttpError& e) {
  return {UpdateErrorKind::transport, e.display()};
}
UpdateError UpdateError::file(std::string text) { return {UpdateErrorKind::file, std::move(text)}; }
UpdateError UpdateError::reading(std::string text) {
  return {UpdateErrorKind::reading, std::move(text)};
}
// `detail` stays empty for this kind and the next, as `display` has a fixed text for them.
UpdateError UpdateError::signature_mismatch() { return {UpdateErrorKind::signature_mismatch, {}}; }
UpdateError UpdateError::key_not_configured() { return {UpdateErrorKind::key_not_configured, {}}; }
UpdateError UpdateError::server(std::string text) {
  return {UpdateErrorKind::server, std::move(text)};
}
UpdateError UpdateError::other(std::string text) {
  return {UpdateErrorKind::other, std::move(text)};
}

std::string UpdateError::display() const {
  // With no `default`, a compiler that warns about unhandled enumerators can point out a kind
  // added later.
  switch (kind) {
    case UpdateErrorKind::transport:
      return "http: " + detail;
    case UpdateErrorKind::file:
      return "io: " + detail;
    case UpdateErrorKind::reading:
      return "parse: " + detail;
    case UpdateErrorKind::signature_mismatch:
      return "signature mismatch";
    case UpdateErrorKind::key_not_configured:
      return "signing pubkey not configured for this build";
    case UpdateErrorKind::server:
      return "server: " + detail;
    case UpdateErrorKind::other:
      break;
  }
  return detail;
}

}  // namespace omra::updater
