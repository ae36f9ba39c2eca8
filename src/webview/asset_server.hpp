// Answers for the app:// scheme: the pages' own origin, served from the embedded files.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview/host.hpp"

namespace omra::webview {

inline constexpr std::string_view app_scheme = "app";
// Every page and file lives under this one origin, so that the policy's 'self' covers them all.
inline constexpr std::string_view app_origin = "app://localhost";

// "app://localhost/" followed by the page's path.
std::string page_url(std::string_view page);

// Whether the address names something under the pages' origin.
bool is_app_url(std::string_view url);

// The embedded path an app:// address names ("app://localhost/assets/a.js?x#y" gives
// "assets/a.js"); none for an address outside the origin.
std::optional<std::string_view> asset_path_of(std::string_view url);

const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

struct AssetResponse {
  int status = 200;
  std::string_view reason;
  std::string_view content_type;
  std::string_view body;                                     // the embedded bytes
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
};

// The answer to one request: the file's exact bytes with its content type, the policy as the
// Content-Security-Policy header on HTML pages, or 404 for anything that is not embedded.
AssetResponse serve_asset(std::span<const Asset> assets, std::string_view policy,
                          std::string_view url);

}  // namespace omra::webview
