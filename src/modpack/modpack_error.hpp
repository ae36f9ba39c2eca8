// The failure of a modpack step: its display text and, where a download, the HTTP client or
// the unpacking reported it, which failure it was (an abort, a missing file, a body past its
// size, a refused archive), so that a caller tells them apart without reading the text.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_error.hpp"
#include "net/verified_download.hpp"

namespace omra::modpack {

struct ModpackError {
  std::string text;
  // Set only when the HTTP client reported the failure (also inside a download).
  std::optional<net::ErrorKind> http_kind;
  // The answer's status code, for `net::ErrorKind::status` only.
  std::optional<std::uint16_t> status;
  // Set only when a download to a file failed.
  std::optional<net::DownloadFailure::Kind> download_kind;
  // The unpacking of an archive failed.
  bool archive = false;

  ModpackError() = default;
  // A failure outside the HTTP client and the archive reader: the text alone.
  ModpackError(std::string message) : text(std::move(message)) {}
  ModpackError(const char* message) : text(message) {}

  static ModpackError from_http(const net::HttpError& error) {
    ModpackError e(error.text);
    e.http_kind = error.kind;
    if (error.kind == net::ErrorKind::status) e.status = error.status;
    return e;
  }
  // `shown` is the step's text for the failure.
  static ModpackError from_download(const net::DownloadFailure& failure, std::string shown) {
    ModpackError e(std::move(shown));
    e.download_kind = failure.kind;
    if (failure.kind == net::DownloadFailure::Kind::transfer) {
      e.http_kind = failure.http_kind;
      if (failure.http_kind == net::ErrorKind::status) e.status = failure.status;
    }
    return e;
  }
  static ModpackError from_archive(std::string shown) {
    ModpackError e(std::move(shown));
    e.archive = true;
    return e;
  }

  const std::string& display() const { return text; }
  bool aborted() const { return http_kind == net::ErrorKind::aborted; }

  // The same failure behind a step's prefix ("manifest: ", "sync: ").
  ModpackError prefixed(std::string_view prefix) && {
    text.insert(0, prefix);
    return std::move(*this);
  }

  friend bool operator==(const ModpackError& e, std::string_view shown) { return e.text == shown; }
  friend std::ostream& operator<<(std::ostream& out, const ModpackError& e) {
    return out << e.text;
  }
};

}  // namespace omra::modpack
