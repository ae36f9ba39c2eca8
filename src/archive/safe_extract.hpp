// Unpacking downloaded archives without letting an entry decide where it lands.
//
// A 7z archive of the shape publishers make (solid LZMA2, LZMA or stored folders) is read by
// our own reader, which decodes an LZMA2 folder on several threads; every other archive is
// read with libarchive. Either way every entry is written by our own code: its name is
// checked first (no absolute names, drive letters or ':' at all, no `..` with either separator,
// no control characters, no name that Windows rewrites or reserves), only regular files and folders
// are accepted (no symbolic links, hard links, devices, pipes or sockets), and the file is created
// under the canonical destination with every folder on the way made by us and never followed
// through a link. The first refused entry fails the whole archive; reading does not go on past it.
// Two switches of `ExtractOptions` loosen this for tar archives only: entries that climb out
// with `..` can be skipped, and links that stay inside the destination can be kept.
//
// A tar.xz archive is one xz stream: whatever follows the end of that stream is not read.
//
// Entries written before a failure stay under the destination: unpack into a scratch folder
// of your own and move the result only after success. The one exception is a byte limit
// passed: that failure takes back every file and folder the call created (a file that was
// already there and is being replaced when the limit is hit stays cut short).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omra::archive {

enum class Format {
  seven_zip,
  tar_xz,
  tar_gz,
};

struct ExtractStats {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  std::uint64_t links = 0;    // symbolic links kept (`keep_inner_links`)
  std::uint64_t skipped = 0;  // entries passed over (`skip_parent_entries`)
};

struct ExtractOptions {
  // The most bytes of file content the archive may unpack to, normally the unpacked size its
  // publisher declared. Unpacking stops before the chunk that would pass it (our own 7z
  // reader, which knows every size first, before the first byte), so a small archive of
  // highly compressible data cannot fill the disk.
  std::optional<std::uint64_t> max_bytes;
  // Tar archives only. An entry with a `..` component in its name is passed over, nothing of
  // it written, and counted in `skipped`, instead of failing the archive.
  bool skip_parent_entries = false;
  // Tar archives only. A symbolic link is kept when its target is relative and, followed from
  // the link's folder through real folders only (no other link on the way), stays under the
  // destination; any other link is still refused. Links are made after every other entry.
  bool keep_inner_links = false;
  // Tar archives only. Asked before every entry and every piece of content; when it answers
  // true the call ends with aborted_text(), keeping what it wrote so far.
  std::function<bool()> stop = nullptr;
};

// Unpacks `archive` under `destination`, which is created with its parents when missing.
// Errors: the reader's own text for an archive that cannot be opened or read, the system's
// text for a file that cannot be written, "refused archive entry `{name}`: {reason}" for an
// entry that is not accepted, and limit_exceeded_text() when the content passes `max_bytes`
// (everything this call created under the destination is removed again first), and
// aborted_text() when `stop` ended it.
std::expected<ExtractStats, std::string> extract_archive(const std::filesystem::path& archive,
                                                         const std::filesystem::path& destination,
                                                         Format format,
                                                         const ExtractOptions& options = {});

// "unpacking aborted".
std::string aborted_text();

// "архив распаковывается больше заявленного размера ({limit} байт) — распаковка прервана".
std::string limit_exceeded_text(std::uint64_t limit);

// The components of an entry name that may be written under a destination, separators '/'
// and '\' alike, with empty and "." components dropped (so "./a/" is "a"). An empty result
// means the destination itself. The error is the reason the name is refused.
std::expected<std::vector<std::string>, std::string> check_entry_name(std::string_view name);

}  // namespace omra::archive
