// make-unpack-seeds FOLDER: writes the seed archives of the unpacker target, each one byte
// naming the format (0 7z, 1 tar.xz, 2 tar.gz, as in the target) followed by the archive.
// The entries are the hostile kinds a published archive could carry: names that climb out,
// absolute and drive names, names Windows rewrites, links out of the destination and writes
// through them, hard links, devices, pipes, and content past the byte limit.
#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Entry {
  mode_t type;  // AE_IF*
  std::string name;
  std::string content;  // file content, or the link target
  bool hard = false;
};

Entry file_entry(std::string name, std::string content) {
  return {AE_IFREG, std::move(name), std::move(content)};
}
Entry folder_entry(std::string name) { return {AE_IFDIR, std::move(name), {}}; }
Entry symlink_entry(std::string name, std::string target) {
  return {AE_IFLNK, std::move(name), std::move(target)};
}
Entry hardlink_entry(std::string name, std::string target) {
  return {AE_IFREG, std::move(name), std::move(target), true};
}

void check(struct archive* a, int r) {
  if (r < ARCHIVE_WARN)
    throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "libarchive");
}

// Returns the archive's bytes. `compression` picks the 7z coder (empty: the writer's LZMA).
std::string write_archive(int format, const std::vector<Entry>& entries,
                          const std::string& compression = {}) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> w(archive_write_new(),
                                                                   archive_write_free);
  struct archive* a = w.get();
  if (format == 0) {
    check(a, archive_write_set_format_7zip(a));
  } else {
    check(a, archive_write_set_format_pax_restricted(a));
    check(a, format == 1 ? archive_write_add_filter_xz(a) : archive_write_add_filter_gzip(a));
  }
  // The smallest dictionaries: the decoder clears its dictionary for every archive, and a
  // seed's dictionary size is what most mutated inputs keep.
  check(a, archive_write_set_options(a, "compression-level=0"));
  if (!compression.empty())
    check(a, archive_write_set_options(a, ("compression=" + compression).c_str()));
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  check(a, archive_write_open_memory(a, buffer.data(), buffer.size(), &used));
  for (const auto& e : entries) {
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                               archive_entry_free);
    archive_entry_copy_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_filetype(entry.get(), e.type);
    if (e.type == AE_IFLNK) archive_entry_copy_symlink(entry.get(), e.content.c_str());
    if (e.hard) archive_entry_copy_hardlink(entry.get(), e.content.c_str());
    if (e.type == AE_IFCHR) {
      archive_entry_set_rdevmajor(entry.get(), 1);
      archive_entry_set_rdevminor(entry.get(), 3);
    }
    bool has_data = e.type == AE_IFREG && !e.hard;
    if (has_data) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
    check(a, archive_write_header(a, entry.get()));
    if (has_data && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
  }
  check(a, archive_write_close(a));
  return std::string(buffer.data(), used);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-unpack-seeds FOLDER\n");
    return 2;
  }
  fs::path out = argv[1];
  fs::create_directories(out);
  const std::vector<std::vector<Entry>> sets = {
      std::vector<Entry>{folder_entry("client/"), file_entry("client/l2.exe", "MZ"),
                         file_entry("client/system/a.ini", "[a]")},
      std::vector<Entry>{file_entry("good", "1"), file_entry("../escape", "x"),
                         file_entry("a/../../escape", "x")},
      std::vector<Entry>{file_entry("a\\..\\..\\escape", "x"),
                         file_entry("/tmp/omra-fuzz-abs", "x"), file_entry("C:escape", "x")},
      std::vector<Entry>{file_entry("dir./x", "x"), file_entry(".. /x", "x"),
                         file_entry("sub/nul.txt", "x"), file_entry("COM1", "x")},
      std::vector<Entry>{symlink_entry("link", "../../.."), file_entry("link/escape", "x")},
      std::vector<Entry>{symlink_entry("up", "/tmp"), folder_entry("up/x/")},
      std::vector<Entry>{file_entry("target", "t"), hardlink_entry("hard", "target"),
                         hardlink_entry("out", "../../outside")},
      std::vector<Entry>{Entry{static_cast<mode_t>(AE_IFCHR), "dev", {}},
                         Entry{static_cast<mode_t>(AE_IFIFO), "pipe", {}}},
      std::vector<Entry>{file_entry("zeros1", std::string(40000, '\0')),
                         file_entry("zeros2", std::string(40000, '\0'))},
      std::vector<Entry>{folder_entry("x/"), file_entry("x", "file over folder"),
                         file_entry("x/y", "y")},
      std::vector<Entry>{file_entry("./a/./b/c", "c"), file_entry("a//b//d", "d"),
                         folder_entry("./")},
  };
  int n = 0;
  // Each 7z set also comes with LZMA2 and stored folders, the shapes our own 7z reader takes
  // (with LZMA); the others go through libarchive.
  struct Kind {
    int format;
    std::string compression;
  };
  const Kind kinds[] = {{0, ""}, {0, "lzma2"}, {0, "store"}, {1, ""}, {2, ""}};
  for (const auto& entries : sets) {
    for (const auto& kind : kinds) {
      std::string bytes;
      try {
        bytes = write_archive(kind.format, entries, kind.compression);
      } catch (const std::exception& e) {
        continue;  // a writer that cannot store a kind (devices in 7z) skips that seed
      }
      std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary)
          << static_cast<char>(kind.format) << bytes;
    }
  }
  std::printf("%d seeds\n", n);
  return 0;
}
