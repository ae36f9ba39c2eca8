// Opening an address in the system's browser, for the shell's open command.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace omra::webview {

// Hands one address that passed `is_openable_address` to the system. Blocking; the window
// host calls it off the main thread.
using LinkOpener = std::function<std::expected<void, std::string>(const std::string& address)>;

// Runs `xdg-open` with the address as its only argument (no shell) and waits for it. Only
// http and https addresses without control characters or spaces are handed over.
std::expected<void, std::string> open_with_xdg_open(const std::string& address);

}  // namespace omra::webview
