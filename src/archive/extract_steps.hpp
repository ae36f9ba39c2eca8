// The steps every unpacking path shares, so that the libarchive path and our own 7z reader
// create folders and files, word their errors and take back a failed run in one way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive/extract_result.hpp"
#include "runtime/abort_flag.hpp"

namespace omra::archive::detail {

// How a name appears inside an error text: control characters would garble a log line.
std::string shown(std::string_view name);

// "refused archive entry `{name}`: {reason}".
std::string refused(std::string_view name, std::string_view reason);

// "{what} {path}: {system text}", as a failure of `kind` (a write, unless said otherwise).
ExtractError os_error(std::string_view what, const std::filesystem::path& path, int err,
                      ExtractFailure kind = ExtractFailure::write);
ExtractError os_error(std::string_view what, const std::filesystem::path& path,
                      const std::error_code& ec, ExtractFailure kind = ExtractFailure::write);

inline ExtractError refusal(std::string_view name, std::string_view reason) {
  return {ExtractFailure::refused_entry, refused(name, reason)};
}
inline ExtractError out_of_memory() {
  return {ExtractFailure::out_of_memory, "not enough memory to unpack the archive"};
}

// What one extraction has done so far, so that a limit failure can take it back.
struct Run {
  std::optional<std::uint64_t> max_bytes;
  std::optional<std::uint64_t> max_entries;
  const runtime::AbortFlag* abort = nullptr;  // the caller's, when it can end the run
  std::uint64_t bytes = 0;
  // Keep `created` (only when a limit can fail the run). With an entry limit its length is
  // bounded too: an entry adds its file and the folders its name makes.
  bool track = false;
  std::vector<std::filesystem::path> created;  // in creation order; parents before their content

  // Removes, newest first, what this run created. A folder that held something before the
  // run is never in the list, so nothing of the earlier content goes.
  void undo();
  bool aborted() const { return abort && abort->aborted(); }
};

// Makes `dir` a folder of ours: created when missing, refused when something other than a
// real folder (a file, a link) is there.
std::expected<void, ExtractError> ensure_folder(const std::filesystem::path& dir, Run& run);

// Makes the first `count` components of `parts` under `root`, one folder of ours at a time;
// the deepest one made.
std::expected<std::filesystem::path, ExtractError> make_parents(
    const std::filesystem::path& root, const std::vector<std::string>& parts, std::size_t count,
    Run& run);

// Opens a file entry's target for writing, never through a link; an existing file is cut to
// nothing. -1 with errno on failure.
int open_for_writing(const std::filesystem::path& path, mode_t mode, Run& run);

// The mode a file entry gets: only the execute bits come from the archive, so a program in
// the client stays runnable and nothing becomes set-id or writable by others.
inline mode_t file_mode(unsigned entry_mode) { return (entry_mode & 0111) ? 0755 : 0644; }

// Gives the open file exactly `mode`, whatever the creation mask took away; nothing to do
// on Windows, whose files carry no mode bits. The errno of a failure.
std::expected<void, int> set_file_mode(int fd, mode_t mode);

}  // namespace omra::archive::detail
