/*
 * Checks the window spec built from a configuration: the site host goes into the title after the
 * dash, while label, page and sizes must equal fixed values.
 */
#include "community/chat_window.hpp"

#include <gtest/gtest.h>

namespace omra::community {
namespace {

TEST(ChatWindow, SpecFollowsTheSiteHost) {
  Config config = build_config();
  config.site_host = "l2.example.org";
  const auto chat = chat_window_spec(config);
  EXPECT_EQ(chat.label, "chat");
  EXPECT_EQ(chat.page, "chat.html");
  EXPECT_EQ(chat.title, "Чат — l2.example.org");
  EXPECT_EQ(chat.width, 680);
  EXPECT_EQ(chat.height, 760);
  EXPECT_EQ(chat.min_width, 380);
  EXPECT_EQ(chat.min_height, 400);
}

}  // namespace
}  // namespace omra::community
