// The failure of a modpack step: its display text and, where a download, the HTTP client or
// the unpacking reported it, which failure it was (an abort, a missing file, a body past its
// size, a refused or damaged archive, a full disk), so that a caller tells them apart without
// reading the text.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "archive/extract_result.hpp"
#include "net/http_error.hpp"
#include "net/verified_download.hpp"

namespace omra::modpack {

// What a step answers when the runtime's abort ended it.
inline constexpr const char* aborted_text = "aborted";

struct ModpackError {
  std::string text;
  // Set only when the HTTP client reported the failure (also inside a download).
  std::optional<net::ErrorKind> http_kind;
  // The answer's status code, for `net::ErrorKind::status` only.
  std::optional<std::uint16_t> status;
  // Set only when a download to a file failed.
  std::optional<net::DownloadFailure::Kind> download_kind;
  // Set only when the unpacking of an archive failed.
  std::optional<archive::ExtractFailure> archive_kind;
  // The step saw the run's abort itself, between its downloads, files or waits.
  bool run_aborted = false;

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
  static ModpackError from_archive(const archive::ExtractError& error) {
    ModpackError e(error.text);
    e.archive_kind = error.kind;
    return e;
  }
  // The run's abort, seen by the step between its pieces: `aborted_text`.
  static ModpackError from_abort() {
    ModpackError e(aborted_text);
    e.run_aborted = true;
    return e;
  }

  const std::string& display() const { return text; }
  // Whichever part of the step the abort reached: a transfer, an unpacking or the step's own
  // check between them.
  bool aborted() const {
    return run_aborted || http_kind == net::ErrorKind::aborted ||
           archive_kind == archive::ExtractFailure::aborted;
  }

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
