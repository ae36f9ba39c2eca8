#include "formats/stored_records.hpp"

#include "json/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"

namespace omra::formats {

std::expected<Settings, json::Error> deserialize_settings(std::string_view text) {
  return json::from_json<Settings>(text);
}

std::string serialize_settings_pretty(const Settings& s) {
  return json::to_json(s, json::Layout::pretty);
}

std::expected<Profile, json::Error> deserialize_profile(std::string_view text) {
  return json::from_json<Profile>(text);
}

std::string serialize_profile(const Profile& p) { return json::to_json(p); }

std::string serialize_profile_pretty(const Profile& p) {
  return json::to_json(p, json::Layout::pretty);
}

std::expected<Session, json::Error> deserialize_session(std::string_view text) {
  return json::from_json<Session>(text);
}

std::string serialize_session(const Session& s) { return json::to_json(s); }

std::expected<std::optional<Session>, SessionError> load_session(
    const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return std::optional<Session>{};
  auto text = platform::read_small_file(path);
  if (!text) return std::unexpected(SessionError{platform::system_error_text(text.error())});
  if (!json::is_valid_utf8(*text))
    return std::unexpected(SessionError{"stream did not contain valid UTF-8"});
  auto session = deserialize_session(*text);
  if (!session) return std::unexpected(SessionError{session.error().message});
  return std::optional<Session>{std::move(*session)};
}

bool read_optional_u32(json::Reader& r, std::optional<std::uint32_t>& out) {
  return json::Codec<std::optional<std::uint32_t>>::read(r, out);
}

bool read_optional_text(json::Reader& r, std::optional<std::string>& out) {
  return json::Codec<std::optional<std::string>>::read(r, out);
}

bool read_text_list(json::Reader& r, std::vector<std::string>& out) {
  return json::Codec<std::vector<std::string>>::read(r, out);
}

std::expected<std::vector<std::uint8_t>, json::Error> bytes_from_json_array(const json::Value& v) {
  return json::from_value<std::vector<std::uint8_t>>(v);
}

}  // namespace omra::formats
