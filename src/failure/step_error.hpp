// The failure of a feature's step (the game client's, the modpack's): its display text and,
// where a download, the HTTP client or the unpacking reported it, which failure it was (an
// abort, a missing file, a body past its size, a refused or damaged archive, a full disk), so
// that a caller tells them apart without reading the text.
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

namespace omra::failure {

// What a step answers when the runtime's abort ended it.
inline constexpr const char* aborted_text = "aborted";

struct StepError {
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

  StepError() = default;
  // A failure outside the HTTP client and the archive reader: the text alone. Never made
  // from a text on its own accord, so that passing on only an error's text, which drops
  // every kind, shows in the code.
  explicit StepError(std::string message) : text(std::move(message)) {}
  explicit StepError(const char* message) : text(message) {}

  static StepError from_http(const net::HttpError& error);
  // `shown` is the step's text for the failure.
  static StepError from_download(const net::DownloadFailure& failure, std::string shown);
  static StepError from_archive(archive::ExtractError error);
  // The run's abort, seen by the step between its pieces: `aborted_text`.
  static StepError from_abort();

  const std::string& display() const { return text; }
  // Whichever part of the step the abort reached: a transfer, an unpacking or the step's own
  // check between them.
  bool aborted() const;

  // The same failure behind a step's prefix ("manifest: ", "sync: ").
  StepError prefixed(std::string_view prefix) && {
    text.insert(0, prefix);
    return std::move(*this);
  }

  friend bool operator==(const StepError& e, std::string_view shown) { return e.text == shown; }
  friend std::ostream& operator<<(std::ostream& out, const StepError& e) { return out << e.text; }
};

}  // namespace omra::failure
