// The application's generated configuration: identity, the window that exists from
// start-up, the content security policy with the hash sources of the embedded scripts, and
// the embedded pages themselves.
#pragma once

#include "config/config.hpp"
#include "webview/host.hpp"

namespace omra::webview {

Context generate_context(const Config& config);

// The launcher window, created from the configuration at start-up.
WindowSpec main_window_spec(const Config& config);

}  // namespace omra::webview
