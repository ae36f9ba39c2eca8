/*
 * Looks up fields in a received head and checks single headers before sending. The length lookup
 * goes through the same first-match scan, so a repeated Content-Length is judged by its first
 * occurrence alone.
 */
#include "net/http_message.hpp"

#include <charconv>
#include <string>

#include "text/ascii.hpp"

namespace omra::net {

namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return text::equals_ignoring_ascii_case(a, b);
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    // The view points into this head's own string, so it must not outlive the head or a change to
    // its headers.
    if (equals_ignoring_ascii_case(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  auto value = header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  // The whole value must be digits: "12, 12" stops at the comma, "+5" fails at the sign, and a
  // number too big for 64 bits sets `ec`.
  if (ec != std::errc{} || end != value->data() + value->size()) return std::nullopt;
  return length;
}

std::optional<HttpError> check_header(const Header& header) {
  bool name_ok = !header.name.empty();
  for (char c : header.name) name_ok = name_ok && is_token_char(static_cast<unsigned char>(c));
  if (!name_ok) return HttpError{ErrorKind::invalid_header, "invalid header name"};
  for (char ch : header.value) {
    // Where char is signed, bytes from 0x80 up would otherwise compare as negative and be refused.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      return HttpError{ErrorKind::invalid_header, "invalid value for header `" + header.name + "`"};
    }
  }
  return std::nullopt;
}

}  // namespace omra::net
