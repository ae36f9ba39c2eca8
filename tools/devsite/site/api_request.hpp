// What the site's APIs read of a request and how they answer it: the path and the query
// parameters, the checks the site makes on a signed request (the launcher request MAC and the
// device signature, rebuilt from the request bytes as they arrived), and a JSON answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "site/http_server.hpp"

namespace omra::site {

// The request target without its query.
std::string_view path_of(const Request& request);
// The value of the query parameter `name` (form-urlencoded: "+" a blank, "%XX" a byte), or
// nothing when the query has no such parameter.
std::optional<std::string> query_param(const Request& request, std::string_view name);

// The canonical text the site rebuilds: method, " ", path, "\n", the value of the time stamp
// header, "\n", lowercase hexadecimal SHA-256 of the body bytes as they arrived.
std::string site_canonical_text(const Request& request, std::string_view ts_header);

// Nothing when the check passes, else why it failed.
std::optional<std::string> check_launcher_mac(const Request& request, std::string_view key_hex);
std::optional<std::string> check_device_signature(const Request& request,
                                                  std::string_view pubkey_b64);

Response json_answer(int status, std::string body);

}  // namespace omra::site
