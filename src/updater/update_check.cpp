/*
 * Downloads the release list, decodes it and compares it with the running version to build the
 * update information. `fetch_update_info` keeps the result and the error typed, which the install
 * relies on, while `check_for_update` flattens both into strings for its caller. Nothing is cached
 * here: each call builds its own client and fetches the list again.
 */
#include "updater/update_check.hpp"

#include "net/http_client.hpp"
#include "updater/updater_log.hpp"

namespace omra::updater {

namespace {

// What the page sees for a release list that does not read; the reader's own message is
// logged instead, since it means nothing to the user.
constexpr const char* undecodable_body_text = "error decoding response body";

std::string status_text(std::uint16_t status) {
  std::string text = std::to_string(status);
  // The space is added only together with a phrase: 404 gives "404 Not Found", and a code without
  // a standard phrase gives the bare number.
  if (auto phrase = net::standard_reason_phrase(status); !phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

}  // namespace

std::string release_list_url(const Config& config) {
  return config.launcher_folder_url() + "/updates.json";
}

std::expected<formats::UpdateInfo, UpdateError> fetch_update_info(const Config& config,
                                                                  const UpdateLimits& limits) {
  net::ClientOptions options;
  options.total_timeout = limits.list_timeout;
  options.ca_file = config.extra_ca_file;
  const net::Client client(std::move(options));

  net::Request request;
  request.url = release_list_url(config);
  auto response = client.fetch(request);
  if (!response) return std::unexpected(UpdateError::transport(response.error()));
  // A reply did arrive, so this counts as a server error, not a transport one: a 404 is shown as
  // "server: updates.json 404 Not Found".
  if (!response->head.is_success())
    return std::unexpected(
        UpdateError::server("updates.json " + status_text(response->head.status)));

  auto manifest = formats::deserialize_update_manifest(response->body);
  if (!manifest) {
    updater_log().warn("release list does not read: {}", manifest.error().message);
    return std::unexpected(UpdateError::reading(undecodable_body_text));
  }
  return formats::build_update_info(*manifest, config.version);
}

std::expected<std::string, std::string> check_for_update(const Config& config,
                                                         const UpdateLimits& limits) {
  auto info = fetch_update_info(config, limits);
  if (!info) return std::unexpected(info.error().display());
  return formats::serialize_update_info(*info);
}

}  // namespace omra::updater
