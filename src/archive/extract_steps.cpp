#include "archive/extract_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/system_error_text.hpp"

namespace omra::archive::detail {

namespace fs = std::filesystem;

std::string shown(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
  }
  return out;
}

std::string refused(std::string_view name, std::string_view reason) {
  return "refused archive entry `" + shown(name) + "`: " + std::string(reason);
}

std::string os_error(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + platform::errno_text(err);
}

void Run::undo() {
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    std::error_code ignored;
    fs::remove(*it, ignored);
  }
  created.clear();
}

std::expected<void, std::string> ensure_folder(const fs::path& dir, Run& run) {
  if (::mkdir(dir.c_str(), 0755) == 0) {
    if (run.track) run.created.push_back(dir);
    return {};
  }
  int err = errno;
  if (err != EEXIST) return std::unexpected(os_error("cannot create folder", dir, err));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(os_error("cannot examine", dir, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error("cannot create folder", dir, EEXIST));
  return {};
}

std::expected<fs::path, std::string> make_parents(const fs::path& root,
                                                  const std::vector<std::string>& parts,
                                                  std::size_t count, Run& run) {
  fs::path dir = root;
  for (std::size_t i = 0; i < count; ++i) {
    dir /= parts[i];
    if (auto ok = ensure_folder(dir, run); !ok) return std::unexpected(ok.error());
  }
  return dir;
}

int open_for_writing(const fs::path& path, mode_t mode, Run& run) {
  constexpr int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  if (run.track) {
    int fd = ::open(path.c_str(), flags | O_EXCL, mode);
    if (fd >= 0) {
      run.created.push_back(path);
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  return ::open(path.c_str(), flags | O_TRUNC, mode);
}

}  // namespace omra::archive::detail
