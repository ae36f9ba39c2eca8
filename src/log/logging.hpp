// The launcher's logging: one logger per target over one shared line sink, levels from the
// environment (`SPDLOG_LEVEL`, e.g. "warn,quillmoor_launcher_lib::l2_sync=debug"), "info"
// when it is unset or cannot be parsed, colour unless `NO_COLOR` is set to a non-empty UTF-8
// value. Named fields are written after the message as `key=value`.
#pragma once

#include <spdlog/logger.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace omra::log {

// The target of the shell's own events; features name theirs below it
// ("quillmoor_launcher_lib::sync", ...).
inline constexpr std::string_view root_target = "quillmoor_launcher_lib";

enum class LogStream { standard_output, standard_error };

// Whether lines are coloured, given the value of NO_COLOR (null when unset): an unset or
// empty value, or one that is not UTF-8, leaves colour on.
bool colour_wanted(const char* no_color);

// Per-target levels: comma-separated directives, each a level ("warn") for every target or
// "target=level" for a target and the targets below it ("a" covers "a" and "a::b", not "ab").
// The longest matching target wins, a later directive over an earlier one of the same
// target; targets no directive names take the bare level, "info" when there is none.
struct LevelFilter {
  spdlog::level::level_enum default_level = spdlog::level::info;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

  spdlog::level::level_enum level_for(std::string_view target) const;
};

// None when any directive cannot be read (an unknown level, an empty target); the caller then
// uses the plain "info" filter as a whole, never the directives that did read.
std::optional<LevelFilter> parse_level_filter(std::string_view directives);

// Installs the sink and the level filter and makes the root target's logger the default.
// The launcher writes to standard output only; harness programs that print their results
// there log to standard error. Fails with "Unable to install global subscriber".
std::expected<void, std::string> install_logging(LogStream stream = LogStream::standard_output);

// A text as it may stand in one log line: line feed, carriage return and tab as "\n", "\r"
// and "\t", and as "\x" with two lowercase hexadecimal digits for each of its bytes every
// other control character (below U+0020, U+007F, U+0080 to U+009F), the line and paragraph
// separators (U+2028, U+2029), the bidirectional controls (U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) and each byte that is not part of a UTF-8 sequence. Every line goes
// through it, so a text from the network can neither start a line of its own, reorder what a
// viewer shows, nor send the terminal an escape sequence. The backslash stands for itself, so
// a path reads as it is (every separator of a Windows path is one).
std::string escape_control_characters(std::string_view text);

// The logger of one target, created on first use. Usable before `install_logging` (the
// lines then go to standard output without the environment's levels).
std::shared_ptr<spdlog::logger> logger(std::string_view target);
spdlog::logger& root_logger();

}  // namespace omra::log
