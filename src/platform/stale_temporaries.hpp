// The temporary files `write_file_atomically` leaves when the process is ended between
// creating one and renaming it onto its target: ".{name}.{pid}.{counter}.{8 hex digits}.tmp"
// beside the target. Nothing else ever removes them, so the next write into the folder (and
// the start-up, for the folders it owns) sweeps those that no writer can still finish.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace omra::platform {

// A temporary untouched this long is stale whoever wrote it: a write keeps its file's
// modification time moving until the rename, and a process id may come back in use.
inline constexpr std::chrono::hours stale_temporary_age{1};

// The writer's process id when `file_name` is one of our temporary names, nothing otherwise.
std::optional<std::uint64_t> temporary_writer(std::string_view file_name);

// Whether the process of this id is running now (a process we may not look at counts as
// running).
bool process_is_running(std::uint64_t pid);

// Removes from `folder` (not below it) every regular file of our temporary naming whose
// writer is no longer running, or which has not been modified for `stale_temporary_age`.
// Anything else, and every failure to list or remove, is left alone. Answers how many were
// removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace omra::platform
