#include "log/logging.hpp"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <mutex>

#include "text/ascii.hpp"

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

// The filter in force; loggers made later take their level from it. Guarded by the registry
// mutex.
LevelFilter& current_filter() {
  static LevelFilter filter;
  return filter;
}

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (s.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

std::optional<spdlog::level::level_enum> level_named(std::string_view text) {
  const std::string name = text::ascii_lowercase(text);
  static constexpr std::pair<std::string_view, spdlog::level::level_enum> names[] = {
      {"trace", spdlog::level::trace},  {"debug", spdlog::level::debug},
      {"info", spdlog::level::info},    {"warn", spdlog::level::warn},
      {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
      {"err", spdlog::level::err},      {"critical", spdlog::level::critical},
      {"off", spdlog::level::off},
  };
  for (const auto& [n, level] : names) {
    if (n == name) return level;
  }
  return std::nullopt;
}

// "a" covers "a" and "a::b" but not "ab".
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  return target.size() == directive_target.size() ||
         target.substr(directive_target.size()).starts_with("::");
}

}  // namespace

bool colour_wanted(const char* no_color) {
  return no_color == nullptr || *no_color == '\0' || !is_utf8(no_color);
}

spdlog::level::level_enum LevelFilter::level_for(std::string_view target) const {
  spdlog::level::level_enum level = default_level;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& [name, directive_level] : targets) {
    if (!covers(name, target)) continue;
    if (!matched || name.size() >= best) {
      best = name.size();
      level = directive_level;
      matched = true;
    }
  }
  return level;
}

std::optional<LevelFilter> parse_level_filter(std::string_view directives) {
  LevelFilter filter;
  while (true) {
    const std::size_t comma = directives.find(',');
    const std::string_view directive = text::trim_ascii_blanks(directives.substr(0, comma));
    if (!directive.empty()) {
      const std::size_t equals = directive.find('=');
      if (equals == std::string_view::npos) {
        auto level = level_named(directive);
        if (!level) return std::nullopt;
        filter.default_level = *level;
      } else {
        const std::string_view target = text::trim_ascii_blanks(directive.substr(0, equals));
        auto level = level_named(text::trim_ascii_blanks(directive.substr(equals + 1)));
        if (target.empty() || !level) return std::nullopt;
        filter.targets.emplace_back(std::string(target), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  return filter;
}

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

    LevelFilter filter;
    if (const char* directives = std::getenv("SPDLOG_LEVEL")) {
      filter = parse_level_filter(directives).value_or(LevelFilter{});
    }
    std::lock_guard lock(registry_mutex());
    current_filter() = filter;
    spdlog::apply_all([&filter](const std::shared_ptr<spdlog::logger>& each) {
      each->set_level(filter.level_for(each->name()));
    });
    auto root = spdlog::get(std::string(root_target));
    if (!root) {
      root = std::make_shared<spdlog::logger>(std::string(root_target), shared_sink());
      spdlog::initialize_logger(root);
      root->set_level(filter.level_for(root_target));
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
  made->set_level(current_filter().level_for(name));
  return made;
}

spdlog::logger& root_logger() {
  static std::shared_ptr<spdlog::logger> root = logger(root_target);
  return *root;
}

}  // namespace omra::log
