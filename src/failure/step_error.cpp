/*
 * Builds step errors from HTTP, download, archive and abort failures, copying over only the kinds
 * that apply, so an empty optional means that source was not involved.
 */
#include "failure/step_error.hpp"

namespace omra::failure {

StepError StepError::from_http(const net::HttpError& error) {
  StepError e(error.text);
  e.http_kind = error.kind;
  if (error.kind == net::ErrorKind::status) e.status = error.status;
  return e;
}

StepError StepError::from_download(const net::DownloadFailure& failure, std::string shown) {
  StepError e(std::move(shown));
  e.download_kind = failure.kind;
  // Only a failed transfer carries an HTTP kind; for other download failures both HTTP fields stay
  // empty.
  if (failure.kind == net::DownloadFailure::Kind::transfer) {
    e.http_kind = failure.http_kind;
    if (failure.http_kind == net::ErrorKind::status) e.status = failure.status;
  }
  return e;
}

StepError StepError::from_archive(archive::ExtractError error) {
  StepError e(std::move(error.text));
  e.archive_kind = error.kind;
  return e;
}

StepError StepError::from_abort() {
  StepError e(aborted_text);
  e.run_aborted = true;
  return e;
}

// An empty optional compares unequal to any kind, so unset fields cannot count as an abort.
bool StepError::aborted() const {
  return run_aborted || http_kind == net::ErrorKind::aborted ||
         archive_kind == archive::ExtractFailure::aborted;
}

}  // namespace omra::failure
