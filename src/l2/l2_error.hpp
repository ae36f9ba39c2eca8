// The failure of a game client step: its display text, and for a download or fetch that
// failed in the HTTP client, which failure it was (a missing file, a time-out, an abort),
// so that a caller can tell them apart without reading the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_error.hpp"

namespace omra::l2 {

struct L2Error {
  std::string text;
  // Set only when the HTTP client reported the failure.
  std::optional<net::ErrorKind> http_kind;
  // The answer's status code, for `net::ErrorKind::status` only.
  std::optional<std::uint16_t> status;

  L2Error() = default;
  // A failure outside the HTTP client: the text alone.
  L2Error(std::string message) : text(std::move(message)) {}
  L2Error(const char* message) : text(message) {}
  L2Error(std::string message, net::ErrorKind kind, std::uint16_t status_code)
      : text(std::move(message)), http_kind(kind) {
    if (kind == net::ErrorKind::status) status = status_code;
  }

  static L2Error from_http(const net::HttpError& error) {
    return L2Error(error.text, error.kind, error.status);
  }

  const std::string& display() const { return text; }

  // The same failure behind a step's prefix ("manifest: ", "sync: ").
  L2Error prefixed(std::string_view prefix) && {
    text.insert(0, prefix);
    return std::move(*this);
  }
};

}  // namespace omra::l2
