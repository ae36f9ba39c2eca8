/*
 * Describes the chat window from fixed sizes and a title that ends in the configured site host;
 * creating the window is the caller's part.
 */
#include "community/chat_window.hpp"

namespace omra::community {

shell::WindowSpec chat_window_spec(const Config& config) {
  return shell::WindowSpec{.label = "chat",
                           .page = "chat.html",
                           .title = "Чат — " + config.site_host,
                           .width = 680,
                           .height = 760,
                           .min_width = 380,
                           .min_height = 400};
}

}  // namespace omra::community
