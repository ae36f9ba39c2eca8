// The launcher of this source tree with another version, for `publish`: the release build of
// the tree this program belongs to compiles the version's one file and links it with that
// tree's objects and libraries.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.hpp"

namespace omra::devsite {

struct ReleaseTree {
  std::filesystem::path cmake;
  // The build tree this program belongs to.
  std::filesystem::path build;
  // Its release folder: version.txt, which names the version, and the launcher built with it.
  std::filesystem::path release;
  // Empty: the build tool's own choice.
  std::string jobs;
};

// The launcher built, and the release folder's lock: until it goes, no other publish builds
// there, so the file stays the launcher of this version while it is copied.
struct ReleaseLauncher {
  std::filesystem::path file;
  std::optional<platform::FileLock> lock;
};

// Builds the launcher of `version` (one publish at a time per tree; a second one waits for
// the first to let go of the release folder), or answers the step that failed.
std::expected<ReleaseLauncher, std::string> build_release_launcher(const ReleaseTree& tree,
                                                                   std::string_view version);

}  // namespace omra::devsite
