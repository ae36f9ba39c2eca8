/*
 * Builds addresses on the mirror base, either by rewriting an outside URL whose host is on the
 * configured list or directly from a configured host name. These are pure string operations;
 * nothing is fetched.
 */
#include "modpack/mirror.hpp"

namespace omra::modpack {

Mirror Mirror::of(const Config& config) {
  return Mirror{config.mirror_base_url(), config.mirrored_hosts};
}

std::string Mirror::rewrite(std::string_view url) const {
  static constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size() || url.substr(0, scheme.size()) != scheme) return std::string(url);
  std::string_view rest = url.substr(scheme.size());
  std::size_t slash = rest.find('/');
  // An address without a slash after its host has no path to carry over, so it stays as it is.
  if (slash == std::string_view::npos) return std::string(url);
  std::string_view host = rest.substr(0, slash);
  for (const std::string* known :
       {&hosts.neoforge_maven, &hosts.version_meta, &hosts.game_data, &hosts.libraries,
        &hosts.launcher_meta, &hosts.asset_resources}) {
    if (!known->empty() && host == *known)
      return base + "/" + std::string(host) + std::string(rest.substr(slash));
  }
  return std::string(url);
}

std::string Mirror::version_manifest() const {
  return base + "/" + hosts.version_meta + "/mc/game/version_manifest_v2.json";
}

std::string Mirror::asset_objects_base() const { return base + "/" + hosts.asset_resources; }

}  // namespace omra::modpack
