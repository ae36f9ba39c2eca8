/*
 * Maps a path to its content type by the extension of its last segment, ignoring ASCII case. The
 * HTML test uses the same extension rule but its own two names, so a new HTML extension must be
 * added in both places.
 */
#include "webview/content_type.hpp"

#include <array>
#include <utility>

#include "text/ascii.hpp"

namespace omra::webview {
namespace {

std::string_view extension_of(std::string_view path) {
  // Folders are cut off first, so the dot in "v1.2/readme" is not taken for an extension.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot alone starts a name, not an extension: ".html" has none, while "a.min.js" gives
  // "js".
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The size must equal the number of entries: a larger one leaves empty pairs, which would match
// files without an extension and give them an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
}};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  const auto ext = extension_of(path);
  for (const auto& [known, type] : types) {
    if (text::equals_ignoring_ascii_case(ext, known)) return type;
  }
  return "application/octet-stream";
}

bool is_html_path(std::string_view path) {
  const auto ext = extension_of(path);
  return text::equals_ignoring_ascii_case(ext, "html") ||
         text::equals_ignoring_ascii_case(ext, "htm");
}

}  // namespace omra::webview
