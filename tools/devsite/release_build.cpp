#include "release_build.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace omra::devsite {

namespace {

namespace fs = std::filesystem;

// Held while a tree is configured and built: two publishes at once would build one tree
// twice over. The system lets go of it when the process ends, however it ends.
std::expected<platform::UniqueFd, std::string> lock_tree(const fs::path& file) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(file.string() + ": " + std::system_category().message(errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return std::unexpected(file.string() + ": " + std::system_category().message(errno));
  }
  return fd;
}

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
  fs::create_directories(tree.tree, ec);
  if (ec) return std::unexpected(tree.tree.string() + ": " + ec.message());
  auto lock = lock_tree(tree.tree / "publish.lock");
  if (!lock) return std::unexpected(lock.error());

  std::printf("publish: building the launcher %.*s in %s\n", static_cast<int>(version.size()),
              version.data(), tree.tree.c_str());
  std::fflush(stdout);
  // The settings first, then the version over them; the tests are never part of a release.
  if (auto configured = run("configure", tree.cmake,
                            {"-S", tree.source.string(), "-B", tree.tree.string(), "-G",
                             tree.generator, "--log-level=WARNING", "-C", tree.settings.string(),
                             "-DOMRA_VERSION=" + std::string(version), "-DOMRA_BUILD_TESTS=OFF",
                             "-DOMRA_BUILD_BENCH=OFF"});
      !configured)
    return std::unexpected(configured.error());
  std::vector<std::string> build = {"--build", tree.tree.string(), "--target", "omra-launcher"};
  if (!tree.jobs.empty()) build.insert(build.end(), {"-j", tree.jobs});
  if (auto built = run("build", tree.cmake, std::move(build)); !built)
    return std::unexpected(built.error());
  return ReleaseLauncher{tree.tree / "omra-launcher", std::move(*lock)};
}

}  // namespace omra::devsite
