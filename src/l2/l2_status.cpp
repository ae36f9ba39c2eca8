#include "l2/l2_status.hpp"

#include "platform/process_list.hpp"
#include "text/unicode_text.hpp"

namespace omra::l2 {

bool task_list_shows_l2(std::string_view output) {
  // Lower-casing the decoded text can only produce the ASCII letters of "l2.exe" from their
  // ASCII capitals (no other character lower-cases to 'l', 'e' or 'x'), so ASCII lower-casing
  // gives the same answer as full Unicode lower-casing.
  std::string text = text::lossy_utf8(output);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text.find("l2.exe") != std::string::npos;
}

bool l2_is_running() { return platform::any_process_named("l2.exe"); }

std::string l2_status_url(const Config& config) { return config.api_base_url + "/api/status"; }

std::expected<json::Value, std::string> l2_server_status(const Config& config,
                                                         const net::Client& client) {
  net::Request request;
  request.url = l2_status_url(config);
  auto response = client.fetch(request);
  if (!response) return std::unexpected(response.error().text);
  if (auto status = net::status_error(response->head.status, response->head.url))
    return std::unexpected(status->text);
  auto value = json::parse_value(response->body);
  if (!value)
    return std::unexpected(net::decode_error(response->head.url, value.error().message).text);
  return std::move(*value);
}

}  // namespace omra::l2
