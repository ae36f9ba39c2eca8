/*
 * Creates the folders and files of an unpacking, words its failures and takes back what it made. A
 * caller passes one Run through make_parents, then open_for_writing, then set_file_mode. While
 * `track` is on, the first two record each path they newly made in `created`, and undo walks that
 * list back. Paths that were there before are used but not recorded. The last functions turn a
 * declared size and an archive kind's bounds into limits and their error texts.
 */
#include "archive/extract_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <system_error>

#include "platform/system_error_text.hpp"
#include "text/utf8_path.hpp"

namespace omra::archive::detail {

namespace fs = std::filesystem;

std::string shown(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    // Where char is signed, a UTF-8 byte such as 0xD0 would be negative and count as below 0x20,
    // so Cyrillic names would turn into question marks.
    auto u = static_cast<unsigned char>(c);
    out.push_back(u < 0x20 || u == 0x7f ? '?' : c);
  }
  return out;
}

std::string refused(std::string_view name, std::string_view reason) {
  return "refused archive entry `" + shown(name) + "`: " + std::string(reason);
}

ExtractError os_error(std::string_view what, const fs::path& path, int err, ExtractFailure kind) {
  return {kind,
          std::string(what) + " " + text::path_to_utf8(path) + ": " + platform::errno_text(err)};
}

ExtractError os_error(std::string_view what, const fs::path& path, const std::error_code& ec,
                      ExtractFailure kind) {
  return {kind, std::string(what) + " " + text::path_to_utf8(path) + ": " +
                    platform::system_error_text(ec)};
}

std::expected<void, int> set_file_mode([[maybe_unused]] int fd, [[maybe_unused]] mode_t mode) {
#ifndef _WIN32
  if (::fchmod(fd, mode) != 0) return std::unexpected(errno);
#endif
  return {};
}

void Run::undo() {
  // Removing a folder works only once it is empty, so files and subfolders must go before their
  // parents. A failed removal is passed over and the rest still goes.
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    std::error_code ignored;
    fs::remove(*it, ignored);
  }
  created.clear();
}

std::expected<void, ExtractError> ensure_folder(const fs::path& dir, Run& run) {
#ifdef _WIN32
  std::error_code ec;
  if (fs::create_directory(dir, ec)) {
    if (run.track) run.created.push_back(dir);
    return {};
  }
  if (ec) return std::unexpected(os_error("cannot create folder", dir, ec));
  // Something is there: it must be a real folder, not a link or a junction to one.
  if (fs::symlink_status(dir, ec).type() != fs::file_type::directory)
    return std::unexpected(os_error("cannot create folder", dir, EEXIST));
  return {};
#else
  if (::mkdir(dir.c_str(), 0755) == 0) {
    if (run.track) run.created.push_back(dir);
    return {};
  }
  int err = errno;
  // An existing folder falls through unrecorded, so undo leaves it in place.
  if (err != EEXIST) return std::unexpected(os_error("cannot create folder", dir, err));
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and accept a link to a folder outside the
  // destination.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(os_error("cannot examine", dir, errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error("cannot create folder", dir, EEXIST));
  return {};
#endif
}

std::expected<fs::path, ExtractError> make_parents(const fs::path& root,
                                                   const std::vector<std::string>& parts,
                                                   std::size_t count, Run& run) {
  fs::path dir = root;
  // With parts a, b, c.txt and a count of 2 this makes root/a, then root/a/b. A count of 0 returns
  // `root` unchecked.
  for (std::size_t i = 0; i < count; ++i) {
    dir /= text::path_from_utf8(parts[i]);
    if (auto ok = ensure_folder(dir, run); !ok) return std::unexpected(ok.error());
  }
  return dir;
}

namespace {

#ifdef _WIN32
// The folder was checked to be a real one; Windows gives a file no mode bits to carry.
int open_path(const fs::path& path, int flags, mode_t) {
  return ::_wopen(path.c_str(), flags | _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
#else
int open_path(const fs::path& path, int flags, mode_t mode) {
  // O_NOFOLLOW guards only the last component; the folders above it are checked by ensure_folder.
  return ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
}
#endif

}  // namespace

int open_for_writing(const fs::path& path, mode_t mode, Run& run) {
  if (run.track) {
    // O_EXCL tells a new file from an existing one: only a new one is recorded, and EEXIST leads
    // to the truncating open below.
    int fd = open_path(path, O_EXCL, mode);
    if (fd >= 0) {
      run.created.push_back(path);
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  return open_path(path, O_TRUNC, mode);
}

}  // namespace omra::archive::detail

namespace omra::archive {

std::string limit_exceeded_text(std::uint64_t limit) {
  return "архив распаковывается больше заявленного размера (" + std::to_string(limit) +
         " байт) — распаковка прервана";
}

std::string bound_exceeded_text(std::uint64_t limit) {
  return "архив распаковывается больше предела в " + std::to_string(limit) +
         " байт — распаковка прервана";
}

std::string entry_limit_text(std::uint64_t limit) {
  return "в архиве больше " + std::to_string(limit) + " записей — распаковка прервана";
}

std::string aborted_text() { return "unpacking aborted"; }

ExtractOptions bounded_options(std::optional<std::uint64_t> declared, UnpackBounds bounds) {
  ExtractOptions options;
  // Kept as a declared size, zero would become a limit of zero bytes.
  if (declared == 0u) declared.reset();
  // With a bound of 1000, a declared 500 gives limit 500 and true; a declared 2000, or none, gives
  // 1000 and false.
  options.max_bytes_declared = declared && *declared <= bounds.bytes;
  options.max_bytes = options.max_bytes_declared ? *declared : bounds.bytes;
  options.max_entries = bounds.entries;
  return options;
}

}  // namespace omra::archive
