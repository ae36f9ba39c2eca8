// The launcher of this source tree built once more with another version setting, for
// `publish`: in a build tree of its own beside the one this program belongs to, configured
// with every setting of that build but the version.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_io.hpp"

namespace omra::devsite {

struct ReleaseTree {
  std::filesystem::path cmake;
  std::filesystem::path source;
  std::string generator;
  // The tree that is built; it stays, so that the next version costs a few files.
  std::filesystem::path tree;
  // The CMake script that sets the settings of the build this program belongs to.
  std::filesystem::path settings;
  // Empty: the build tool's own choice.
  std::string jobs;
};

// The launcher built, and the tree's lock: until it goes, no other publish builds there, so
// the file stays the launcher of this version while it is copied.
struct ReleaseLauncher {
  std::filesystem::path file;
  platform::UniqueFd lock;
};

// Builds the launcher of `version` (one publish at a time per tree; a second one waits for
// the first to let go of the tree), or answers the step that failed.
std::expected<ReleaseLauncher, std::string> build_release_launcher(const ReleaseTree& tree,
                                                                   std::string_view version);

}  // namespace omra::devsite
