/*
 * Checks the context that generate_context builds from a configuration: the main window's
 * settings, the embedded page files, the content security policy and the window icon. Each test
 * starts from test_config, so the host and identifier are fixed here, while the expected page
 * files come from the staged list and directory on disk. Assets are looked up by path or sorted
 * first, so the order of context.assets does not matter to these tests.
 */
#include "webview/context.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "webview/content_security_policy.hpp"
#include "webview/embedded_assets.hpp"

namespace omra::webview {
namespace {

// Binary mode keeps line endings as stored, which the byte comparison needs. A file that cannot be
// opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A blank line would otherwise count as a path and upset the size comparison with the assets.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

Config test_config() {
  // Only the host and the identifier are fixed; the other settings stay as build_config returns
  // them.
  Config c = build_config();
  c.site_host = "l2.example.org";
  c.app_id = "org.example.launcher";
  return c;
}

TEST(Context, IdentityAndTheMainWindow) {
  const auto context = generate_context(test_config());
  EXPECT_EQ(context.product_name, "Omra Launcher");
  EXPECT_EQ(context.version, "0.1.24");
  EXPECT_EQ(context.identifier, "org.example.launcher");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Lineage II — l2.example.org");
  EXPECT_EQ(main.title, test_config().main_window_title());
  EXPECT_EQ(main.width, 960);
  EXPECT_EQ(main.height, 600);
  EXPECT_EQ(main.min_width, 720);
  EXPECT_EQ(main.min_height, 480);
}

// Every staged page file is embedded once, byte for byte, under its relative path.
TEST(Context, AssetsAreTheStagedPagesByteForByte) {
  const auto listed = lines_of(read_file(OMRA_EMBED_LIST));
  const auto context = generate_context(test_config());
  // Equal counts, together with a match for each listed path below, leave no room for an asset
  // that is not listed.
  ASSERT_EQ(context.assets.size(), listed.size());
  for (const auto& path : listed) {
    SCOPED_TRACE(path);
    const Asset* found = nullptr;
    for (const auto& asset : context.assets) {
      if (asset.path == path) found = &asset;
    }
    ASSERT_NE(found, nullptr);
    const auto on_disk = read_file(std::string(OMRA_PAGES_STAGE_DIR) + "/" + path);
    EXPECT_EQ(found->bytes.size(), on_disk.size());
    EXPECT_TRUE(found->bytes == on_disk);
  }
  const auto files = embedded_files();
  // Strictly ascending paths rule out duplicates as well as disorder.
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].path, files[i].path);
}

// The pages arrive as nine files: each page, its one script and style sheet, the module both
// scripts import, and the two pictures; the policy names the three scripts' hashes in the order
// of their paths, computed over the embedded bytes.
TEST(Context, ThePagesAreNineFilesAndThePolicyHashesTheirThreeScripts) {
  const auto context = generate_context(test_config());
  std::vector<std::string> paths;
  for (const auto& asset : context.assets) paths.emplace_back(asset.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths,
            (std::vector<std::string>{"assets/chat.css", "assets/chat.js", "assets/event.js",
                                      "assets/icon.png", "assets/l2logo.png", "assets/main.css",
                                      "assets/main.js", "chat.html", "index.html"}));
  // The hashes are appended to the end of the base policy, so its last directive must be the one
  // that takes them.
  std::string expected = std::string(base_policy);
  for (const char* script : {"assets/chat.js", "assets/event.js", "assets/main.js"}) {
    const Asset* asset = nullptr;
    for (const auto& a : context.assets) {
      if (a.path == script) asset = &a;
    }
    ASSERT_NE(asset, nullptr) << script;
    expected += " 'sha256-" + crypto::base64_encode(crypto::sha256(asset->bytes)) + "'";
  }
  EXPECT_EQ(context.content_security_policy, expected);
}

// The default window icon is its own 32 x 32 opaque RGBA image, not a page's picture.
TEST(Context, TheWindowIconIsA32PixelOpaqueRgbaImage) {
  const auto context = generate_context(test_config());
  ASSERT_FALSE(context.window_icon.empty());
  png_image image{};
  // libpng refuses the structure unless the version is set and the rest starts zeroed.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, context.window_icon.data(),
                                               context.window_icon.size()));
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.height, 32u);
  EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
  // PNG_IMAGE_SIZE depends on the format, so it is set first: 32 x 32 pixels of 4 bytes give 4096.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_EQ(pixels.size(), 4096u);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  // Alpha is the fourth byte of a pixel: indices 3, 7, 11 and so on.
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i], 255) << "pixel " << i / 4;
  }
}

}  // namespace
}  // namespace omra::webview
