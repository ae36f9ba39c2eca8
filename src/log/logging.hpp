// The launcher's logging: one logger per target over one shared line sink, levels from the
// environment (`SPDLOG_LEVEL`, e.g. "warn,quillmoor_launcher_lib::l2_sync=debug"), "info"
// when it is unset or names no known level, colour unless `NO_COLOR` is set and not empty.
// Named fields are written after the message as `key=value`.
#pragma once

#include <spdlog/logger.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace omra::log {

// The target of the shell's own events; features name theirs below it
// ("quillmoor_launcher_lib::sync", ...).
inline constexpr std::string_view root_target = "quillmoor_launcher_lib";

enum class LogStream { standard_output, standard_error };

// Whether lines are coloured, given the value of NO_COLOR (null when unset).
bool colour_wanted(const char* no_color);

// Installs the sink and the level filter and makes the root target's logger the default.
// The launcher writes to standard output only; harness programs that print their results
// there log to standard error. Fails with "Unable to install global subscriber".
std::expected<void, std::string> install_logging(LogStream stream = LogStream::standard_output);

// The logger of one target, created on first use. Usable before `install_logging` (the
// lines then go to standard output without the environment's levels).
std::shared_ptr<spdlog::logger> logger(std::string_view target);
spdlog::logger& root_logger();

}  // namespace omra::log
