/*
 * Empties a folder depth first, then removes it, without throwing when an entry cannot be removed.
 */
#include "support/remove_tree.hpp"

#include <system_error>

namespace omra::test {

void remove_tree(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    // Links are not followed: one to a folder is removed itself, its target kept.
    if (fs::is_directory(it->symlink_status(ignored)))
      remove_tree(it->path());
    else
      fs::remove(it->path(), ignored);
  }
  fs::remove(folder, ec);
}

}  // namespace omra::test
