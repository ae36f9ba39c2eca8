// The updater's log target.
#pragma once

#include <spdlog/logger.h>

#include <string_view>

namespace omra::updater {

inline constexpr std::string_view log_target = "quillmoor_launcher_lib::updater";

spdlog::logger& updater_log();

}  // namespace omra::updater
