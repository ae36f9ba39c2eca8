#include "support/archive_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace omra::test {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(std::string_view label) {
  std::string pattern = (fs::temp_directory_path() / (std::string(label) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ArchiveEntry ArchiveEntry::file(std::string name, std::string content, unsigned mode) {
  return {Kind::file, std::move(name), std::move(content), {}, mode};
}
ArchiveEntry ArchiveEntry::folder(std::string name) {
  return {Kind::folder, std::move(name), {}, {}, 0755};
}
ArchiveEntry ArchiveEntry::symlink(std::string name, std::string target) {
  return {Kind::symlink, std::move(name), {}, std::move(target), 0777};
}
ArchiveEntry ArchiveEntry::hardlink(std::string name, std::string target) {
  return {Kind::hardlink, std::move(name), {}, std::move(target), 0644};
}
ArchiveEntry ArchiveEntry::char_device(std::string name) {
  return {Kind::char_device, std::move(name), {}, {}, 0666};
}
ArchiveEntry ArchiveEntry::fifo(std::string name) {
  return {Kind::fifo, std::move(name), {}, {}, 0644};
}

namespace {

struct WriterDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

void check(struct archive* a, int r, std::string_view what) {
  if (r < ARCHIVE_WARN) {
    const char* text = archive_error_string(a);
    throw std::runtime_error(std::string(what) + ": " + (text ? text : "libarchive error"));
  }
}

}  // namespace

void write_archive(const fs::path& path, ArchiveKind kind,
                   const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<struct archive, WriterDeleter> writer(archive_write_new());
  struct archive* a = writer.get();
  switch (kind) {
    case ArchiveKind::seven_zip:
      check(a, archive_write_set_format_7zip(a), "7z format");
      break;
    case ArchiveKind::tar:
      check(a, archive_write_set_format_pax_restricted(a), "tar format");
      break;
    case ArchiveKind::tar_xz:
      check(a, archive_write_set_format_pax_restricted(a), "tar format");
      check(a, archive_write_add_filter_xz(a), "xz filter");
      break;
    case ArchiveKind::tar_gz:
      check(a, archive_write_set_format_pax_restricted(a), "tar format");
      check(a, archive_write_add_filter_gzip(a), "gzip filter");
      break;
  }
  check(a, archive_write_open_filename(a, path.c_str()), "open");
  for (const auto& e : entries) {
    std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_copy_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_copy_symlink(entry.get(), e.target.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_copy_hardlink(entry.get(), e.target.c_str());
        break;
      case ArchiveEntry::Kind::char_device:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdevmajor(entry.get(), 1);
        archive_entry_set_rdevminor(entry.get(), 3);
        break;
      case ArchiveEntry::Kind::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    check(a, archive_write_header(a, entry.get()), "header of " + e.name);
    if (e.kind == ArchiveEntry::Kind::file && !e.content.empty()) {
      la_ssize_t n = archive_write_data(a, e.content.data(), e.content.size());
      if (n < 0 || static_cast<std::size_t>(n) != e.content.size())
        check(a, ARCHIVE_FATAL, "data of " + e.name);
    }
  }
  check(a, archive_write_close(a), "close");
}

void seven_zip_folder(const fs::path& folder, const fs::path& archive,
                      const std::vector<std::string>& switches) {
  std::error_code ec;
  fs::remove(archive, ec);
  // 7zz stores names relative to the working folder; "." keeps them relative.
  std::vector<std::string> args = {"7zz", "a", "-t7z"};
  args.insert(args.end(), switches.begin(), switches.end());
  for (const char* s : {"-bd", "-bso0"}) args.emplace_back(s);
  args.push_back(fs::absolute(archive).string());
  args.emplace_back(".");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string& program = args.front();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  int err = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0)
    throw std::runtime_error("cannot run 7zz (Debian package 7zip, see scripts/setup.sh)");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("7zz failed for " + folder.string());
}

}  // namespace omra::test
