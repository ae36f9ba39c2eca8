/*
 * Answers page requests from the embedded files alone. An address is reduced to its path, the path
 * is looked up by exact match, and the result becomes a 200 or a 404 response. An address outside
 * the origin and an unknown path end in the same 404.
 */
#include "webview/asset_server.hpp"

#include "webview/content_type.hpp"

namespace omra::webview {

std::string page_url(std::string_view page) {
  std::string url(app_origin);
  url += '/';
  url += page;
  return url;
}

bool is_app_url(std::string_view url) { return asset_path_of(url).has_value(); }

std::optional<std::string_view> asset_path_of(std::string_view url) {
  if (!url.starts_with(app_origin)) return std::nullopt;
  url.remove_prefix(app_origin.size());
  if (!url.starts_with('/')) return std::nullopt;
  url.remove_prefix(1);
  // With no query or fragment the search gives npos, and `substr` then keeps the whole rest.
  return url.substr(0, url.find_first_of("?#"));
}

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  for (const auto& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

AssetResponse serve_asset(std::span<const Asset> assets, std::string_view policy,
                          std::string_view url) {
  const auto path = asset_path_of(url);
  const Asset* asset = path ? find_asset(assets, *path) : nullptr;
  AssetResponse response;
  if (asset == nullptr) {
    response.status = 404;
    response.reason = "Not Found";
    response.content_type = content_type_for("404.txt");
    response.body = "Not Found";
  } else {
    response.status = 200;
    response.reason = "OK";
    response.content_type = content_type_for(asset->path);
    response.body = asset->bytes;
    // The policy goes out only with HTML, the documents it governs; scripts and images carry just
    // their type.
    if (is_html_path(asset->path)) {
      response.headers.emplace_back("Content-Security-Policy", std::string(policy));
    }
  }
  response.headers.emplace_back("Content-Type", std::string(response.content_type));
  return response;
}

}  // namespace omra::webview
