#include "log/logging.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <mutex>

namespace omra::log {

namespace {

// Every logger writes through this one sink; installing swaps what it forwards to, so
// loggers made before start-up follow along.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
  static auto sink = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    dist->add_sink(
        std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic));
    return dist;
  }();
  return sink;
}

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool colour_wanted(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

std::expected<void, std::string> install_logging(LogStream stream) {
  try {
    auto mode = colour_wanted(std::getenv("NO_COLOR")) ? spdlog::color_mode::always
                                                       : spdlog::color_mode::never;
    std::shared_ptr<spdlog::sinks::sink> out;
    if (stream == LogStream::standard_output)
      out = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
    else
      out = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(mode);
    shared_sink()->set_sinks({out});

    std::lock_guard lock(registry_mutex());
    spdlog::set_level(spdlog::level::info);
    // Unknown level names are skipped by the loader, which leaves the "info" above.
    spdlog::cfg::load_env_levels();
    auto root = spdlog::get(std::string(root_target));
    if (!root) {
      root = std::make_shared<spdlog::logger>(std::string(root_target), shared_sink());
      spdlog::initialize_logger(root);
    }
    spdlog::set_default_logger(root);
    return {};
  } catch (const std::exception&) {
    return std::unexpected(std::string("Unable to install global subscriber"));
  }
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  std::string name(target);
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(name)) return existing;
  auto made = std::make_shared<spdlog::logger>(name, shared_sink());
  spdlog::initialize_logger(made);
  return made;
}

spdlog::logger& root_logger() {
  static std::shared_ptr<spdlog::logger> root = logger(root_target);
  return *root;
}

}  // namespace omra::log
