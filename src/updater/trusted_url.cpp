#include "updater/trusted_url.hpp"

namespace omra::updater {

bool is_trusted_update_url(std::string_view url, std::string_view release_base) {
  if (url.size() <= release_base.size() || !url.starts_with(release_base) ||
      url[release_base.size()] != '/')
    return false;
  // Only the path takes part in dot-segment resolution; a query or fragment may hold anything.
  std::string_view path = url.substr(release_base.size());
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/" that starts the segment
    std::string_view segment = path.substr(0, path.find('/'));
    if (segment == "." || segment == "..") return false;
    path.remove_prefix(segment.size());
  }
  return true;
}

}  // namespace omra::updater
