// The records the launcher keeps as files in its data folder (`settings.json`,
// `profile.json`, `session.json`), and small value readers other records share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/enums.hpp"
#include "json/codec.hpp"

namespace omra::formats {

struct Settings {
  Channel channel = Channel::stable;
  bool migrated_default_stable = false;
  std::string extra_jvm_args;
  std::string wrapper_command;
  std::optional<std::uint32_t> max_heap_mb;
};

struct Profile {
  std::string username;
  std::string uuid;
  std::string pubkey_b64;
  std::string server;
  std::int64_t registered_at = 0;
};

struct Session {
  std::string nickname;
  std::string session_token;
  std::int64_t issued_at = 0;
  std::int64_t expires_at = 0;
};

std::expected<Settings, json::Error> deserialize_settings(std::string_view text);
// The pretty form written to `settings.json`.
std::string serialize_settings_pretty(const Settings& s);

std::expected<Profile, json::Error> deserialize_profile(std::string_view text);
std::string serialize_profile(const Profile& p);         // compact: the `get_profile` answer
std::string serialize_profile_pretty(const Profile& p);  // `profile.json`

std::expected<Session, json::Error> deserialize_session(std::string_view text);
std::string serialize_session(const Session& s);

// Reads `session.json`: no session when the file's metadata cannot be looked up; a read
// failure (also content that is not UTF-8) or a JSON failure is an error whose text is the
// system's or the reader's text, without prefix.
struct SessionError {
  std::string message;
};
std::expected<std::optional<Session>, SessionError> load_session(const std::filesystem::path& path);

// Value readers at the reader's current place.
bool read_optional_u32(json::Reader& r, std::optional<std::uint32_t>& out);
bool read_optional_text(json::Reader& r, std::optional<std::string>& out);
bool read_text_list(json::Reader& r, std::vector<std::string>& out);
// From a parsed command argument: an array of integers 0..255.
std::expected<std::vector<std::uint8_t>, json::Error> bytes_from_json_array(const json::Value& v);

}  // namespace omra::formats

namespace omra::json {
template <>
struct Record<formats::Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields() {
    using T = formats::Settings;
    return std::make_tuple(defaulted("channel", &T::channel),
                           defaulted("migrated_default_stable", &T::migrated_default_stable),
                           defaulted("extra_jvm_args", &T::extra_jvm_args),
                           defaulted("wrapper_command", &T::wrapper_command),
                           optional("max_heap_mb", &T::max_heap_mb));
  }
};
template <>
struct Record<formats::Profile> {
  static constexpr std::string_view name = "Profile";
  static constexpr auto fields() {
    using T = formats::Profile;
    return std::make_tuple(required("username", &T::username), required("uuid", &T::uuid),
                           required("pubkey_b64", &T::pubkey_b64), required("server", &T::server),
                           required("registered_at", &T::registered_at));
  }
};
template <>
struct Record<formats::Session> {
  static constexpr std::string_view name = "Session";
  static constexpr auto fields() {
    using T = formats::Session;
    return std::make_tuple(
        required("nickname", &T::nickname), required("session_token", &T::session_token),
        required("issued_at", &T::issued_at), required("expires_at", &T::expires_at));
  }
};
}  // namespace omra::json
