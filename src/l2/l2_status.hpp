// Whether the game client runs, and how the game servers stand.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "json/value.hpp"
#include "net/http_client.hpp"

namespace omra::l2 {

// The rule on the system task list's output (filtered on the image name "l2.exe"): the text,
// decoded as UTF-8 with bad sequences replaced and lower-cased, contains "l2.exe".
bool task_list_shows_l2(std::string_view output);

// Whether a process whose executable is named "l2.exe" (any letter case) runs on this
// machine. Never fails: a process table that cannot be read counts as no such process.
bool l2_is_running();

// The API base URL followed by "/api/status".
std::string l2_status_url(const Config& config);

// The status answer as one JSON value of any kind, or the HTTP client's error text.
std::expected<json::Value, std::string> l2_server_status(const Config& config,
                                                         const net::Client& client);

}  // namespace omra::l2
