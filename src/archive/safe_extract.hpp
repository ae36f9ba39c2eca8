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
// Two switches of `ExtractOptions` loosen this for tar archives only: names can be read as a
// tar reader reads them, skipping the entries that climb out, and links that stay inside the
// destination can be kept.
//
// A tar.xz archive is one xz stream: whatever follows the end of that stream is not read, and
// content that is not xz (a plain tar as well) fails at the first read.
//
// Entries written before a failure stay under the destination: unpack into a scratch folder
// of your own and move the result only after success. The one exception is a byte limit
// passed, in bytes or in entries: that failure takes back every file and folder the call
// created (a file that was already there and is being replaced when the limit is hit stays
// cut short).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "archive/extract_result.hpp"

namespace omra::archive {

// Unpacks `archive` under `destination`, which is created with its parents when missing.
// A 7z archive of a shape our own reader takes goes to it; every other one to libarchive.
// Errors, each with its kind: the reader's own text for an archive that cannot be opened or
// read, the system's text for a file that cannot be written, "refused archive entry
// `{name}`: {reason}" for an entry that is not accepted, limit_exceeded_text() when the
// content passes a declared `max_bytes` and bound_exceeded_text() when it passes one of the
// caller's own, entry_limit_text() when the archive holds more than `max_entries` (after
// either limit everything this call created under the destination is removed again first),
// aborted_text() when the abort flag ended it, and "not enough memory to unpack the archive".
// A file the archive names twice ends as the later entry's content.
std::expected<ExtractStats, ExtractError> extract_archive(const std::filesystem::path& archive,
                                                          const std::filesystem::path& destination,
                                                          Format format,
                                                          const ExtractOptions& options = {});

// The same for a tar.xz held in memory (read in place: `bytes` must stay for the call).
std::expected<ExtractStats, ExtractError> extract_tar_xz_bytes(
    std::string_view bytes, const std::filesystem::path& destination,
    const ExtractOptions& options = {});

}  // namespace omra::archive
