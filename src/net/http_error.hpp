// The one error every HTTP operation gives, as a value with its display text.
//
// The texts are short English technical texts; callers put them behind their own prefix
// (the API client shows them as "http: " + text). {url} is the request's URL (for a status
// error the URL that answered, after redirects), with control characters shown as "?".
//
// | kind                 | display text                                                        |
// |----------------------|---------------------------------------------------------------------|
// | `timed_out`          | "operation timed out for url ({url})", or, past the client's        |
// |                      | minimum rate, "transfer too slow for url ({url}): less than {rate}  |
// |                      | bytes per second for {window} s"                                    |
// | `connect`            | "could not connect for url ({url})", then ": {os reason}" if known  |
// | `resolve`            | "could not resolve host for url ({url})"                            |
// | `tls`                | "TLS failure for url ({url}): {detail}"                             |
// | `transport`          | "error sending request for url ({url}): {detail}"                   |
// | `body`               | "error reading response body for url ({url}): {detail}"             |
// | `aborted`            | "request aborted for url ({url})"                                   |
// | `too_many_redirects` | "too many redirects for url ({url})"                                |
// | `invalid_header`     | "invalid value for header `{name}`" or "invalid header name"        |
// | `invalid_url`        | "invalid url ({url})" or "unsupported url scheme for url ({url})"   |
// | `body_too_large`     | "response body too large for url ({url}): more than {limit} bytes"  |
// | `status`             | "HTTP status client error ({code} {reason}) for url ({url})", and   |
// |                      | "HTTP status server error (...)" for 500 to 599                     |
// | `decode`             | "error decoding response body for url ({url}): {detail}"            |
//
// `transport` covers failures before the answer's head arrived, `body` failures after it
// (a cut-off body, a reset while reading). {detail} is libcurl's description of the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace omra::net {

enum class ErrorKind {
  timed_out,
  connect,
  resolve,
  tls,
  transport,
  body,
  aborted,
  too_many_redirects,
  invalid_header,
  invalid_url,
  body_too_large,
  status,
  decode,
};

struct HttpError {
  ErrorKind kind = ErrorKind::transport;
  std::string text;
  // The answer's status code for `status`, 0 for every other kind.
  std::uint16_t status = 0;

  const std::string& display() const { return text; }
};

// The standard reason phrase of a status code ("Not Found" for 404), empty when the code has
// none.
std::string_view standard_reason_phrase(std::uint16_t status);

// The error a 4xx or 5xx answer stands for; nothing for any other status. `url` is the URL
// that answered.
std::optional<HttpError> status_error(std::uint16_t status, std::string_view url);

// For callers that decode a body they have read: the same frame as the client's own texts.
HttpError decode_error(std::string_view url, std::string_view detail);

// The URL as it is shown inside error texts: control characters replaced by "?".
std::string url_for_display(std::string_view url);

}  // namespace omra::net
