// The launcher host's mirror of the game's outside hosts: an address on one of them is
// fetched from the mirror base, "/", the host name and the address's path instead. There is
// no fallback to the outside host.
#pragma once

#include <string>
#include <string_view>

#include "config/config.hpp"

namespace omra::modpack {

struct Mirror {
  std::string base;  // the launcher host's "/mirror", no trailing "/"
  MirroredHosts hosts;

  static Mirror of(const Config& config);

  // The mirror address when `url` is "https://" + one of the six hosts (compared whole and
  // byte for byte, so a port, user information or another letter case never match) + a path;
  // otherwise `url` unchanged. Applying it twice changes nothing more.
  std::string rewrite(std::string_view url) const;

  // Addresses built on the mirror directly.
  std::string version_manifest() const;
  std::string asset_objects_base() const;
};

}  // namespace omra::modpack
