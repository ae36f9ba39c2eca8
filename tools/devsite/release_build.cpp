/*
 * Builds a launcher that carries a given version and hands it back with the lock that guards it.
 * The version goes into version.txt in the release folder, then CMake builds the release target,
 * whose result is expected beside that file. Folder, lock, write and build must keep this order. A
 * failed step returns its message, and the local lock goes with it.
 */
#include "release_build.hpp"

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_lock.hpp"
#include "platform/process.hpp"

namespace omra::devsite {

namespace {

namespace fs = std::filesystem;

// Waits for the program to end. A program that could not be run and one that exits with, say, 2
// both become an error led by `step`: "build failed (exit 2, see above)".
std::expected<void, std::string> run(const char* step, const fs::path& program,
                                     std::vector<std::string> args) {
  auto code = platform::run_and_wait(platform::ProcessSpec{program.string(), std::move(args), {}});
  if (!code) return std::unexpected(std::string(step) + ": " + code.error());
  if (*code != 0)
    return std::unexpected(std::string(step) + " failed (exit " + std::to_string(*code) +
                           ", see above)");
  return {};
}

}  // namespace

std::expected<ReleaseLauncher, std::string> build_release_launcher(const ReleaseTree& tree,
                                                                   std::string_view version) {
  std::error_code ec;
  fs::create_directories(tree.release, ec);
  if (ec) return std::unexpected(tree.release.string() + ": " + ec.message());
  // Held from the version's write to the launcher's copy: two publishes at once would each build
  // the other's version.
  const fs::path version_file = tree.release / "version.txt";
  auto lock = platform::FileLock::exclusive(version_file);
  if (!lock)
    return std::unexpected(platform::FileLock::lock_path(version_file).string() + ": " +
                           lock.error().message());

  std::printf("publish: building the launcher %.*s in %s\n", static_cast<int>(version.size()),
              version.data(), tree.release.c_str());
  // A buffered stdout could otherwise hold this line back while the build runs.
  std::fflush(stdout);
  // Written only when it names another version: the build takes a newer file for a change.
  const std::string text = std::string(version) + "\n";
  // A missing or unreadable file counts as different and is written anew.
  if (auto old = platform::read_small_file(version_file, 4096); !old || *old != text) {
    if (auto w = platform::write_file_atomically(version_file, text, 0644); !w)
      return std::unexpected(version_file.string() + ": " + w.error().message());
  }
  std::vector<std::string> build = {"--build", tree.build.string(), "--target",
                                    "omra-launcher-release"};
  if (!tree.jobs.empty()) build.insert(build.end(), {"-j", tree.jobs});
  if (auto built = run("build", tree.cmake, std::move(build)); !built)
    return std::unexpected(built.error());
  // The lock moves out to the caller, who must keep it until the copy is done.
  return ReleaseLauncher{tree.release / "omra-launcher", std::move(*lock)};
}

}  // namespace omra::devsite
