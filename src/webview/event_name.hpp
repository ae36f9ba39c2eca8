// The event names the host carries: one or more ASCII letters, digits, '-', '/', ':' and
// '_'. Every name the launcher sends is of that form ("sync-progress", "chat-event"); a page
// that listens to or emits any other name is refused, and a host send of one is dropped.
#pragma once

#include <string>
#include <string_view>

namespace omra::webview {

bool is_valid_event_name(std::string_view name);

// The text a page's call with that name fails with.
std::string invalid_event_name_text(std::string_view name);

}  // namespace omra::webview
