// The log target of the game client's install: the file sync and the bundle's unpacking.
#pragma once

#include <spdlog/logger.h>

#include <memory>

#include "log/logging.hpp"

namespace omra::l2 {

inline std::shared_ptr<spdlog::logger> sync_log() {
  return log::logger("quillmoor_launcher_lib::l2_sync");
}

}  // namespace omra::l2
