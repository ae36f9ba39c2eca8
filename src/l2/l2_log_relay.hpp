// Relaying the game client's log files to the launcher window: for an hour after a start,
// every new non-empty line of three UTF-16LE log files goes out as an `mc-log` line "[l2] ".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/abort_flag.hpp"
#include "shell/app_handle.hpp"

namespace omra::l2 {

inline constexpr std::array<std::string_view, 3> l2_log_files{
    "system/L2.log", "system/L2Second.log", "system/CheckGrp.log"};

// How far back the first pass reaches into a file that already holds text.
inline constexpr std::uint64_t l2_log_backlog = 16384;

using LogOffsets = std::array<std::uint64_t, l2_log_files.size()>;

struct LogRelayOptions {
  std::chrono::milliseconds interval{1500};
  std::uint32_t passes = 2400;
};

// The start offsets: 16 KiB before the end of each file (0 for a shorter or missing file),
// kept on a two-byte boundary so that decoding starts on a whole code unit.
LogOffsets initial_log_offsets(const std::filesystem::path& game_dir);

// Little-endian UTF-16 to UTF-8; a last odd byte is dropped, unpaired surrogates become
// U+FFFD, a byte-order mark is kept as U+FEFF.
std::string decode_utf16_log(std::string_view bytes);

// The lines of a decoded text: cut at each line feed (a carriage return before it goes with
// it), white space trimmed from both ends, empty lines left out.
std::vector<std::string> split_log_lines(std::string_view text);

// One pass over the three files, sending their new lines and advancing the offsets. Only
// whole code units are consumed: after an odd-length read the last byte is read again next
// time, so the relay never falls out of step with the text.
void relay_log_pass(shell::EventSink& app, const std::filesystem::path& game_dir,
                    LogOffsets& offsets);

// The relay: the start offsets, then `passes` times a pause of `interval` and one pass.
// Returns early when `abort` flips.
void tail_l2_logs(shell::EventSink& app, const std::filesystem::path& game_dir,
                  const runtime::AbortFlag& abort, LogRelayOptions options = {});

}  // namespace omra::l2
