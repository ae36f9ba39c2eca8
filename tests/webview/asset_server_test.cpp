#include "webview/asset_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace omra::webview {
namespace {

// Gives the first header whose name matches, case included. The marker lets a missing header be
// compared as text and told apart from an empty one.
std::string header(const AssetResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

class AssetServer : public ::testing::Test {
 protected:
  // Bytes with a zero byte and non-ASCII text, to show nothing is cut or re-encoded.
  const std::string page = "<!doctype html><title>Чат</title>";
  // The length is given because a plain literal would end at the zero byte: 10 characters, the
  // zero and 3 more make 14. The last byte, 0xff, is not valid UTF-8.
  const std::string script = std::string("let a = 1;\0// ", 14) + "\xff";
  // Filled from page and script, so it must be declared after them.
  std::vector<Asset> assets = {
      {"index.html", page},
      {"assets/main.js", script},
      {"assets/icon.png", "\x89PNG"},
  };
  const std::string policy = "default-src 'self'; script-src 'self' 'sha256-x'";
};

TEST_F(AssetServer, ServesEmbeddedBytesWithTheirType) {
  struct Case {
    const char* url;
    const std::string* body;
    const char* type;
    bool policy;
  };
  const Case cases[] = {
      {"app://localhost/index.html", &page, "text/html; charset=utf-8", true},
      {"app://localhost/index.html?v=2#top", &page, "text/html; charset=utf-8", true},
      {"app://localhost/assets/main.js", &script, "text/javascript; charset=utf-8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = serve_asset(assets, policy, c.url);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, *c.body);
    EXPECT_EQ(r.body.size(), c.body->size());
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    // Only HTML pages carry the policy; the script case expects the header to be missing.
    EXPECT_EQ(header(r, "Content-Security-Policy"), c.policy ? policy : "<absent>");
  }
  EXPECT_EQ(serve_asset(assets, policy, "app://localhost/assets/icon.png").content_type,
            "image/png");
}

TEST_F(AssetServer, AnswersNotFoundForAnythingElse) {
  // Near misses: other letter case, a doubled slash, an unresolved dot-dot, a host that merely
  // starts with localhost. An empty path does not fall back to index.html.
  const char* urls[] = {
      "app://localhost/missing.html",         "app://localhost/",
      "app://localhost/INDEX.HTML",           "app://localhost//index.html",
      "app://localhost/assets/../index.html", "app://localhost",
      "app://localhostx/index.html",          "app://other/index.html",
      "https://localhost/index.html",         "app:index.html",
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    const auto r = serve_asset(assets, policy, url);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.reason, "Not Found");
    EXPECT_EQ(header(r, "Content-Security-Policy"), "<absent>");
  }
}

TEST(AppOrigin, TellsItsOwnAddressesApart) {
  EXPECT_EQ(page_url("chat.html"), "app://localhost/chat.html");
  struct Case {
    const char* url;
    // No value means a foreign address, while an empty path is still the app's own.
    std::optional<std::string_view> path;
  };
  const Case cases[] = {
      {"app://localhost/index.html", "index.html"},
      {"app://localhost/a/b.css?x=1", "a/b.css"},
      {"app://localhost/#frag", ""},
      {"app://localhost", std::nullopt},
      {"app://localhost.evil.org/index.html", std::nullopt},
      {"app://localhost@evil.org/index.html", std::nullopt},
      {"http://127.0.0.1:8080/", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(asset_path_of(c.url), c.path);
    EXPECT_EQ(is_app_url(c.url), c.path.has_value());
  }
}

}  // namespace
}  // namespace omra::webview
