#include "release_build.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace omra::devsite {

namespace {

namespace fs = std::filesystem;

// Held from the version's write to the launcher's copy: two publishes at once would each build
// the other's version. The system lets go of it when the process ends, however it ends.
std::expected<platform::UniqueFd, std::string> lock_release(const fs::path& file) {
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
  fs::create_directories(tree.release, ec);
  if (ec) return std::unexpected(tree.release.string() + ": " + ec.message());
  auto lock = lock_release(tree.release / "publish.lock");
  if (!lock) return std::unexpected(lock.error());

  std::printf("publish: building the launcher %.*s in %s\n", static_cast<int>(version.size()),
              version.data(), tree.release.c_str());
  std::fflush(stdout);
  // Written only when it names another version: the build takes a newer file for a change.
  const fs::path version_file = tree.release / "version.txt";
  const std::string text = std::string(version) + "\n";
  std::ifstream in(version_file, std::ios::binary);
  const std::string old{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  if (old != text) {
    if (auto w = platform::write_file_atomically(version_file, text, 0644); !w)
      return std::unexpected(version_file.string() + ": " + w.error().message());
  }
  std::vector<std::string> build = {"--build", tree.build.string(), "--target",
                                    "omra-launcher-release"};
  if (!tree.jobs.empty()) build.insert(build.end(), {"-j", tree.jobs});
  if (auto built = run("build", tree.cmake, std::move(build)); !built)
    return std::unexpected(built.error());
  return ReleaseLauncher{tree.release / "omra-launcher", std::move(*lock)};
}

}  // namespace omra::devsite
