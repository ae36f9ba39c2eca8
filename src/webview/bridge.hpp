// The bridge between the pages and the host: the script put into every page at document
// start, which defines `window.__OMRA__` with `invoke` and `listen`, and the data that
// crosses it. Everything travels as JSON text that the other side parses; nothing the host
// sends is ever run as script.
//
// Page to host: postMessage of {"cmd": name, "args": value} on the handler `omra`, whose
// Promise resolves with the host's answer {"result": value} or {"error": text}.
// Host to page: a call of `__OMRA_DELIVER__(events)` with a batch, the JSON text of an array
// of event names and payload texts alternately; each payload reaches every handler
// registered for its event through `listen`, one call per event, in order.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "shell/app_handle.hpp"

namespace omra::webview {

// The host-side types the window host works with, defined by the shell.
using shell::AppHandle;
using shell::Call;
using shell::Reply;
using shell::WindowSpec;

inline constexpr std::string_view message_handler_name = "omra";

// The script injected into the top frame of every app:// document.
std::string_view bridge_script();

// The body of the function the host calls to deliver a batch of events; it takes the
// argument `events`, the JSON text of an array of names and payload texts alternately.
std::string_view event_delivery_body();

struct PageCall {
  std::string name;
  json::Value args;
};

// Reads the text a page posted; a message the bridge would not send is an error.
std::expected<PageCall, std::string> parse_page_call(std::string_view message);

// The answer text for a reply. A result that is not one JSON value turns into an error, so
// that the page never receives something it cannot parse.
std::string reply_text(const Reply& reply);

}  // namespace omra::webview
