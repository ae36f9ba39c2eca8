// Archives and folders made by a test: a scratch folder that removes itself, archives of
// any entry kind written with libarchive (also the kinds a safe reader must refuse), and
// 7z archives packed by the system's `7zz`, the way a publisher makes the client bundle.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace omra::test {

// A fresh folder under the system's temp folder, removed with its content when destroyed.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view label = "omra-test");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
// The permission bits of the file at `path` (07777 of its mode; a missing file has none).
unsigned mode_bits(const std::filesystem::path& path);

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink, char_device, fifo };
  Kind kind = Kind::file;
  std::string name;     // stored exactly as given
  std::string content;  // file
  std::string target;   // symlink, hardlink
  unsigned mode = 0644;

  static ArchiveEntry file(std::string name, std::string content, unsigned mode = 0644);
  static ArchiveEntry folder(std::string name);
  static ArchiveEntry symlink(std::string name, std::string target);
  static ArchiveEntry hardlink(std::string name, std::string target);
  static ArchiveEntry char_device(std::string name);
  static ArchiveEntry fifo(std::string name);
};

// `seven_zip_ppmd`: a 7z of a coder our own reader does not take, so the general reader
// reads it.
enum class ArchiveKind { seven_zip, seven_zip_ppmd, tar, tar_xz, tar_gz };

// Writes the entries in the given order. Throws std::runtime_error with libarchive's text.
void write_archive(const std::filesystem::path& path, ArchiveKind kind,
                   const std::vector<ArchiveEntry>& entries);

// Packs the content of `folder` (not the folder itself) into a 7z archive with `7zz`, by
// default solid LZMA2; `switches` replace the method and solid switches. Throws
// std::runtime_error when `7zz` is missing or fails.
void seven_zip_folder(const std::filesystem::path& folder, const std::filesystem::path& archive,
                      const std::vector<std::string>& switches = {"-m0=lzma2", "-ms=on"});

}  // namespace omra::test
