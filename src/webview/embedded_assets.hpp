// The pages as the build embedded them (defined in a source generated from web/).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace omra::webview {

struct EmbeddedFile {
  std::string_view path;  // relative to the pages' root: "index.html", "assets/main.js"
  const unsigned char* data;
  std::size_t size;

  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Every embedded file, in ascending byte order of its path.
std::span<const EmbeddedFile> embedded_files();

// "'sha256-BASE64'" of every embedded script file, in the order of their paths.
std::span<const std::string_view> embedded_script_hash_sources();

// The default window icon of every window, as PNG bytes: 32 x 32, 8-bit RGBA, every pixel
// opaque. Embedded beside the pages, not one of them.
std::string_view embedded_window_icon();

}  // namespace omra::webview
