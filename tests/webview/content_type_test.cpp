/*
 * Checks that the content type follows from the last extension of the file name, with
 * application/octet-stream for whatever is not recognised, and that is_html_path picks out the
 * HTML pages.
 */
#include "webview/content_type.hpp"

#include <gtest/gtest.h>

namespace omra::webview {
namespace {

TEST(ContentType, FollowsTheExtension) {
  struct Case {
    const char* path;
    const char* type;
    bool html;
  };
  // The upper-case HTML entry shows that letter case does not matter there. HTML, scripts and CSS
  // name their charset, while SVG and JSON do not.
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8", true},
      {"chat.HTML", "text/html; charset=utf-8", true},
      {"assets/main.js", "text/javascript; charset=utf-8", false},
      {"assets/module.mjs", "text/javascript; charset=utf-8", false},
      {"assets/main.css", "text/css; charset=utf-8", false},
      {"assets/icon.png", "image/png", false},
      {"assets/logo.svg", "image/svg+xml", false},
      {"favicon.ico", "image/x-icon", false},
      {"data/servers.json", "application/json", false},
      {"fonts/a.woff2", "font/woff2", false},
      {"fonts/a.woff", "font/woff", false},
      {"photo.jpeg", "image/jpeg", false},
      // No extension, a dot only in a folder name, a hidden file, an unknown extension.
      {"LICENSE", "application/octet-stream", false},
      {"assets.v2/readme", "application/octet-stream", false},
      {".html", "application/octet-stream", false},
      {"archive.7z", "application/octet-stream", false},
      {"page.html.bak", "application/octet-stream", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.type);
    // Has to agree with the type above: chat.HTML counts as a page, while page.html.bak and .html
    // do not.
    EXPECT_EQ(is_html_path(c.path), c.html);
  }
}

}  // namespace
}  // namespace omra::webview
