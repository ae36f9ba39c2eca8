#include "formats/update_manifest.hpp"

#include <algorithm>
#include <charconv>

namespace omra::formats {

std::expected<UpdateManifest, json::Error> deserialize_update_manifest(std::string_view bytes) {
  return json::from_json<UpdateManifest>(bytes);
}

std::expected<UpdateInfo, json::Error> deserialize_update_info_value(const json::Value& v) {
  return json::from_value<UpdateInfo>(v);
}

std::expected<ReleaseEntry, json::Error> deserialize_release_entry_value(const json::Value& v) {
  return json::from_value<ReleaseEntry>(v);
}

std::expected<PlatformPayload, json::Error> deserialize_platform_payload_value(
    const json::Value& v) {
  return json::from_value<PlatformPayload>(v);
}

std::string serialize_update_info(const UpdateInfo& info) { return json::to_json(info); }

namespace {

std::optional<std::uint64_t> read_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc{} || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::strong_ordering compare_lists(const std::vector<std::uint64_t>& a,
                                   const std::vector<std::uint64_t>& b, bool pad_with_zero) {
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!pad_with_zero && (i >= a.size() || i >= b.size())) break;
    std::uint64_t x = i < a.size() ? a[i] : 0;
    std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x <=> y;
  }
  return pad_with_zero ? std::strong_ordering::equal : a.size() <=> b.size();
}

}  // namespace

ParsedVersion parse_version(std::string_view text) {
  ParsedVersion out;
  auto dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  if (dash != std::string_view::npos) out.pre_release = std::string(text.substr(dash + 1));
  std::size_t start = 0;
  for (;;) {
    auto dot = core.find('.', start);
    if (auto n = read_u64(core.substr(start, dot == std::string_view::npos ? dot : dot - start)))
      out.core.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::vector<std::uint64_t> version_pieces(std::string_view pre) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  while (i < pre.size()) {
    if (pre[i] < '0' || pre[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < pre.size() && pre[j] >= '0' && pre[j] <= '9') ++j;
    if (auto n = read_u64(pre.substr(i, j - i))) out.push_back(*n);
    i = j;
  }
  return out;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  ParsedVersion pa = parse_version(a), pb = parse_version(b);
  if (auto c = compare_lists(pa.core, pb.core, true); c != 0) return c;
  if (!pa.pre_release || !pb.pre_release) {
    // Without a pre-release ranks above with one.
    return pb.pre_release.has_value() <=> pa.pre_release.has_value();
  }
  if (auto c =
          compare_lists(version_pieces(*pa.pre_release), version_pieces(*pb.pre_release), false);
      c != 0)
    return c;
  int c = pa.pre_release->compare(*pb.pre_release);
  return c <=> 0;
}

std::vector<ReleaseEntry> newer_releases(const std::vector<ReleaseEntry>& releases,
                                         std::string_view running) {
  std::vector<ReleaseEntry> out;
  for (const auto& r : releases) {
    if (compare_versions(r.version, running) > 0) out.push_back(r);
  }
  return out;
}

UpdateInfo build_update_info(const UpdateManifest& m, std::string_view running_version) {
  UpdateInfo info;
  info.available = compare_versions(m.version, running_version) > 0;
  info.current_version = std::string(running_version);
  info.latest_version = m.version;
  info.notes = m.notes;
  if (auto it = m.platforms.find(std::string(platform_key)); it != m.platforms.end()) {
    info.url = it->second.url;
    info.sig = it->second.sig;
  } else {
    info.url = m.url;
    info.sig = m.sig;
  }
  info.changelog = newer_releases(m.releases, running_version);
  std::stable_sort(info.changelog.begin(), info.changelog.end(),
                   [](const ReleaseEntry& x, const ReleaseEntry& y) {
                     return compare_versions(x.version, y.version) < 0;
                   });
  return info;
}

}  // namespace omra::formats
