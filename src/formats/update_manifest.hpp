// The launcher's release list (`updates.json`) and the update information built from it,
// which the launcher window gets from the update check and hands back to the install.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"

namespace omra::formats {

struct PlatformPayload {
  std::string url;
  std::string sig;
};

using PlatformMap = std::map<std::string, PlatformPayload>;

struct ReleaseEntry {
  std::string version;
  std::string url;
  std::string sig;
  std::string notes;
  std::string pub_date;
  PlatformMap platforms;
};

struct UpdateManifest {
  std::string version;
  std::string url;
  std::string sig;
  std::string notes;
  std::string pub_date;
  std::vector<ReleaseEntry> releases;
  PlatformMap platforms;
};

struct UpdateInfo {
  bool available = false;
  std::string current_version;
  std::string latest_version;
  std::string notes;
  std::string url;
  std::string sig;
  std::vector<ReleaseEntry> changelog;
};

// The platform key this launcher looks up in `platforms`, exactly.
inline constexpr std::string_view platform_key = "windows-x86_64";

std::expected<UpdateManifest, json::Error> deserialize_update_manifest(std::string_view bytes);
// The `info` argument of the install, from its parsed value (no positions in messages).
std::expected<UpdateInfo, json::Error> deserialize_update_info_value(const json::Value& v);
std::expected<ReleaseEntry, json::Error> deserialize_release_entry_value(const json::Value& v);
std::expected<PlatformPayload, json::Error> deserialize_platform_payload_value(
    const json::Value& v);
std::string serialize_update_info(const UpdateInfo& info);

// Version ordering: a numeric dotted core, then an optional pre-release text after the
// first '-'; a version without pre-release ranks above one with it.
struct ParsedVersion {
  std::vector<std::uint64_t> core;
  std::optional<std::string> pre_release;
};
ParsedVersion parse_version(std::string_view text);
std::vector<std::uint64_t> version_pieces(std::string_view pre_release);
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// Copies of the entries newer than `running`, in list order.
std::vector<ReleaseEntry> newer_releases(const std::vector<ReleaseEntry>& releases,
                                         std::string_view running);

// The update information for a release list and the running version.
UpdateInfo build_update_info(const UpdateManifest& manifest, std::string_view running_version);

}  // namespace omra::formats

namespace omra::json {
template <>
struct Record<formats::PlatformPayload> {
  static constexpr std::string_view name = "PlatformPayload";
  static constexpr auto fields() {
    using T = formats::PlatformPayload;
    return std::make_tuple(required("url", &T::url), required("sig", &T::sig));
  }
};
template <>
struct Record<formats::ReleaseEntry> {
  static constexpr std::string_view name = "ReleaseEntry";
  static constexpr auto fields() {
    using T = formats::ReleaseEntry;
    return std::make_tuple(required("version", &T::version), defaulted("url", &T::url),
                           defaulted("sig", &T::sig), defaulted("notes", &T::notes),
                           defaulted("pub_date", &T::pub_date),
                           defaulted("platforms", &T::platforms));
  }
};
template <>
struct Record<formats::UpdateManifest> {
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr auto fields() {
    using T = formats::UpdateManifest;
    return std::make_tuple(required("version", &T::version), defaulted("url", &T::url),
                           defaulted("sig", &T::sig), defaulted("notes", &T::notes),
                           defaulted("pub_date", &T::pub_date), defaulted("releases", &T::releases),
                           defaulted("platforms", &T::platforms));
  }
};
template <>
struct Record<formats::UpdateInfo> {
  static constexpr std::string_view name = "UpdateInfo";
  static constexpr auto fields() {
    using T = formats::UpdateInfo;
    return std::make_tuple(
        required("available", &T::available), required("current_version", &T::current_version),
        required("latest_version", &T::latest_version), required("notes", &T::notes),
        required("url", &T::url), required("sig", &T::sig), defaulted("changelog", &T::changelog));
  }
};
}  // namespace omra::json
