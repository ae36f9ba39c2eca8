/*
 * Decides by text alone which links may be handed to the desktop, and supplies the one shared
 * opener. The check first refuses blanks and control characters anywhere, then accepts mail and
 * telephone links with something after the scheme, then web links with a host.
 */
#include "platform/link_opener.hpp"

#include <algorithm>

namespace omra::platform {

namespace {

// Only `s` is folded to lower case, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> check_web_link(std::string_view url) {
  bool control = std::any_of(url.begin(), url.end(), [](char c) {
    // Where char is signed, a byte above 0x7f would be negative and count as a control character
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
  if (control) return std::unexpected("refusing to open a link with blanks or control characters");
  // E-mail and telephone links go to the system's handler for them like web links.
  for (std::string_view scheme : {"mailto:", "tel:"}) {
    if (starts_with_ci(url, scheme)) {
      if (url.size() == scheme.size())
        return std::unexpected("refusing to open `" + std::string(url) +
                               "`: the link has no address");
      return {};
    }
  }
  std::size_t rest;
  if (starts_with_ci(url, "https://"))
    rest = 8;
  else if (starts_with_ci(url, "http://"))
    rest = 7;
  else
    return std::unexpected("refusing to open `" + std::string(url) +
                           "`: only web, e-mail and telephone links are opened");
  if (url.size() == rest || url[rest] == '/' || url[rest] == '?' || url[rest] == '#')
    return std::unexpected("refusing to open `" + std::string(url) + "`: the link has no host");
  return {};
}

LinkOpener& desktop_link_opener() {
  static DesktopLinkOpener opener;
  return opener;
}

}  // namespace omra::platform
