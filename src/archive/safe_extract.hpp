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
//
// Entries written before a failure stay under the destination: unpack into a scratch folder
// of your own and move the result only after success. The one exception is a byte limit
// passed: that failure takes back every file and folder the call created (a file that was
// already there and is being replaced when the limit is hit stays cut short).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract_result.hpp"

namespace omra::archive {

enum class Format {
  seven_zip,
  tar_xz,
  tar_gz,
};

struct ExtractOptions {
  // The most bytes of file content the archive may unpack to, normally the unpacked size its
  // publisher declared. Unpacking stops before the chunk that would pass it (our own 7z
  // reader, which knows every size first, before the first byte), so a small archive of
  // highly compressible data cannot fill the disk.
  std::optional<std::uint64_t> max_bytes;
};

// Unpacks `archive` under `destination`, which is created with its parents when missing.
// Errors: the reader's own text for an archive that cannot be opened or read, the system's
// text for a file that cannot be written, "refused archive entry `{name}`: {reason}" for an
// entry that is not accepted, and limit_exceeded_text() when the content passes `max_bytes`
// (everything this call created under the destination is removed again first).
std::expected<ExtractStats, std::string> extract_archive(const std::filesystem::path& archive,
                                                         const std::filesystem::path& destination,
                                                         Format format,
                                                         const ExtractOptions& options = {});

// The components of an entry name that may be written under a destination, separators '/'
// and '\' alike, with empty and "." components dropped (so "./a/" is "a"). An empty result
// means the destination itself. The error is the reason the name is refused.
std::expected<std::vector<std::string>, std::string> check_entry_name(std::string_view name);

}  // namespace omra::archive
