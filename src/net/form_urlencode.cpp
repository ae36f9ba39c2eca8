/*
 * Builds query strings byte by byte: `url_with_query` passes names and values through
 * `form_urlencode` and adds the separators itself, so those stay unescaped.
 */
#include "net/form_urlencode.hpp"

namespace omra::net {

namespace {

bool kept_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (kept_as_is(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The unsigned cast above keeps this index within 0 to 15 for bytes over 0x7F: 0xC3 gives
      // "C" and then "3", so "é" becomes "%C3%A9".
      out += hex_digits[c >> 4];
      out += hex_digits[c & 0x0F];
    }
  }
  return out;
}

std::string url_with_query(std::string_view base, const std::vector<QueryPair>& query) {
  std::string url(base);
  char separator = '?';
  for (const auto& [name, value] : query) {
    url += separator;
    url += form_urlencode(name);
    url += '=';
    url += form_urlencode(value);
    separator = '&';
  }
  return url;
}

}  // namespace omra::net
