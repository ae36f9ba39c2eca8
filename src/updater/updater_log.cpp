/*
 * Creates the updater's logger on first use and returns that same one afterwards.
 */
#include "updater/updater_log.hpp"

#include "log/logging.hpp"

namespace omra::updater {

spdlog::logger& updater_log() {
  static const std::shared_ptr<spdlog::logger> logger = log::logger(log_target);
  return *logger;
}

}  // namespace omra::updater
