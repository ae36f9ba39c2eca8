// The one error every HTTP operation gives, as a value with its display text.
//
// The texts are short English technical texts; callers put them behind their own prefix
// (the API client shows them as "http: " + text). {url} is the request's URL (for a status
// error the URL that answered, after redirects), with control characters shown as "?".
//
// | kind               | display text                                                        |
// |--------------------|---------------------------------------------------------------------|
// | `TimedOut`         | "operation timed out for url ({url})"                               |
// | `Connect`          | "could not connect for url ({url})", then ": {os reason}" if known  |
// | `Resolve`          | "could not resolve host for url ({url})"                            |
// | `Tls`              | "TLS failure for url ({url}): {detail}"                             |
// | `Transport`        | "error sending request for url ({url}): {detail}"                   |
// | `Body`             | "error reading response body for url ({url}): {detail}"             |
// | `Aborted`          | "request aborted for url ({url})"                                   |
// | `TooManyRedirects` | "too many redirects for url ({url})"                                |
// | `InvalidHeader`    | "invalid value for header `{name}`" or "invalid header name"        |
// | `InvalidUrl`       | "invalid url ({url})" or "unsupported url scheme for url ({url})"   |
// | `BodyTooLarge`     | "response body too large for url ({url}): more than {limit} bytes"  |
// | `Status`           | "HTTP status client error ({code} {reason}) for url ({url})", and   |
// |                    | "HTTP status server error (...)" for 500 to 599                     |
// | `Decode`           | "error decoding response body for url ({url}): {detail}"            |
//
// `Transport` covers failures before the answer's head arrived, `Body` failures after it
// (a cut-off body, a reset while reading). {detail} is libcurl's description of the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace omra::net {

enum class ErrorKind {
  TimedOut,
  Connect,
  Resolve,
  Tls,
  Transport,
  Body,
  Aborted,
  TooManyRedirects,
  InvalidHeader,
  InvalidUrl,
  BodyTooLarge,
  Status,
  Decode,
};

struct HttpError {
  ErrorKind kind = ErrorKind::Transport;
  std::string text;
  // The answer's status code for `Status`, 0 for every other kind.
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
