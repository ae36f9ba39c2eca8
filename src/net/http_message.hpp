// Requests and answers as plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_error.hpp"

namespace omra::net {

enum class Method { get, post };

struct Header {
  std::string name;
  std::string value;

  bool operator==(const Header&) const = default;
};

// Headers in the order they are sent or were received; names keep their letter case.
using Headers = std::vector<Header>;

struct Request {
  Method method = Method::get;
  std::string url;
  // Sent in exactly this order and letter case, after the client's own Host and User-Agent
  // and before its Content-Length (sent for a POST and for any request with a body). The
  // client adds no Accept, Expect or implicit Content-Type header of its own.
  Headers headers;
  // The body bytes. A POST without a body sends "Content-Length: 0" and nothing else.
  std::optional<std::string> body;
};

// The head of the final answer (after any redirects the client followed).
struct ResponseHead {
  std::uint16_t status = 0;
  // As the server wrote it on the status line; may be empty.
  std::string reason;
  Headers headers;
  // The URL that gave this answer.
  std::string url;

  // The value of the first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The announced Content-Length; nothing when absent or not a plain decimal number.
  std::optional<std::uint64_t> content_length() const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

struct Response {
  ResponseHead head;
  std::string body;
};

// Refuses a header that cannot be sent as it stands: a name that is not an HTTP token, or a
// value with a control character (any byte below 0x20, tab included, or 0x7F), which could
// end the header line early or smuggle another one. Bytes from 0x80 up pass unchanged.
std::optional<HttpError> check_header(const Header& header);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace omra::net
