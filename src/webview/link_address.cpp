#include "webview/link_address.hpp"

#include <array>

namespace omra::webview {
namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool is_openable_address(std::string_view address) {
  constexpr std::array<std::string_view, 4> schemes{"mailto:", "tel:", "http://", "https://"};
  for (const auto scheme : schemes) {
    if (!address.starts_with(scheme)) continue;
    const auto at = scheme.size();
    // One word character is enough for the \w+ part; the character after it must then be
    // any character but a line feed.
    if (at + 1 < address.size() && is_word_char(address[at]) && address[at + 1] != '\n') {
      return true;
    }
  }
  return false;
}

}  // namespace omra::webview
