// The update check: the release list `updates.json` in the file host's launcher folder,
// read into the update information for the running version.
#pragma once

#include <expected>
#include <string>

#include "config/config.hpp"
#include "formats/update_manifest.hpp"
#include "updater/update_error.hpp"
#include "updater/update_limits.hpp"

namespace omra::updater {

// The launcher folder's URL followed by "/updates.json".
std::string release_list_url(const Config& config);

// Fetches the release list with a client of its own (no user agent, `list_timeout` for the
// whole request) and builds the update information for `config.version`. Errors:
//   "http: {client error}"                      the request failed or timed out
//   "server: updates.json {code} {reason}"      any status outside 2xx, standard phrase
//   "parse: error decoding response body"       the body is no release list
std::expected<formats::UpdateInfo, UpdateError> fetch_update_info(const Config& config,
                                                                  const UpdateLimits& limits = {});

// The command's answer: the update information as compact JSON, or the error's text.
std::expected<std::string, std::string> check_for_update(const Config& config,
                                                         const UpdateLimits& limits = {});

}  // namespace omra::updater
