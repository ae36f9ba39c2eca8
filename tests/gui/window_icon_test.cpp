// The window host sets the configuration's own window icon as every window's default.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "config/config.hpp"
#include "webview/context.hpp"
#include "webview/gtk/gtk_host.hpp"
#include "webview_test_harness.hpp"

namespace omra::webview {
namespace {

// Builds a host from the generated context and reads back GTK's default icon list, whose first
// image must be 32 by 32, 8 bits per channel, with an alpha of 255 at each pixel.
TEST(WindowIcon, TheDefaultIconIsThe32PixelOpaqueImage) {
  OMRA_REQUIRE_DISPLAY();
  // The default list belongs to the whole process, so it is emptied first; icons found below were
  // then set by `make_host`.
  gtk_window_set_default_icon_list(nullptr);
  auto host = gtk::make_host(generate_context(build_config()), gtk::HostOptions{});
  ASSERT_TRUE(host);
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_NE(icons, nullptr);
  auto* icon = GDK_PIXBUF(icons->data);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(icon), 8);
  ASSERT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(icon);
  const int stride = gdk_pixbuf_get_rowstride(icon);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Rows may be padded, so the row offset uses the stride. Alpha is the fourth byte: for x =
      // 1, y = 2 it is at 2 * stride + 7.
      ASSERT_EQ(pixels[y * stride + x * 4 + 3], 255) << x << "," << y;
    }
  }
  g_list_free(icons);
}

}  // namespace
}  // namespace omra::webview
