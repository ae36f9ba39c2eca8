/*
 * Gives each target a named spdlog logger and sends their lines through one process-wide sink that
 * escapes control characters on the way out. `install_logging` points that sink at the chosen
 * stream, reads the level filter from the environment and applies it to the loggers that already
 * exist; `logger` applies the same stored filter to those made later, so the two may be called in
 * either order. One mutex guards the filter and the look-up and registration of loggers.
 */
#include "log/logging.hpp"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "text/ascii.hpp"
#include "text/unicode_text.hpp"

namespace omra::log {

namespace {

// The characters that do not stand for themselves in a line: the controls (C0, DEL, C1),
// the line and paragraph separators, which some viewers break a line at, and the
// bidirectional marks, embeddings, overrides and isolates, which can show a line's text in
// another order than it has.
bool is_escaped(std::uint32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x200e || c == 0x200f ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Printable ASCII: the lines that need no escape, checked cheaply.
bool is_plain_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b >= 0x20 && b < 0x7f;
  });
}

// Forwards every line with its message escaped; the pattern around it is the formatter's.
class EscapingSink : public spdlog::sinks::dist_sink_mt {
 protected:
  // The sink's mutex is already held when this runs, so the line is handed on through the base
  // class's `sink_it_`; going through `log` again would lock the same mutex twice.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view payload(msg.payload.data(), msg.payload.size());
    if (is_plain_ascii(payload)) {
      spdlog::sinks::dist_sink_mt::sink_it_(msg);
      return;
    }
    const std::string escaped = escape_control_characters(payload);
    spdlog::details::log_msg copy = msg;
    // The copied message holds only a view of its text, so `escaped` has to live until the
    // forwarding call has returned.
    copy.payload = spdlog::string_view_t(escaped.data(), escaped.size());
    spdlog::sinks::dist_sink_mt::sink_it_(copy);
  }
};

// Every logger writes through this one sink; installing swaps what it forwards to, so
// loggers made before start-up follow along.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
  // Made on the first call, with standard output behind it until `install_logging` swaps that; a
  // function-local static is initialised once even when threads race for it.
  static auto sink = [] {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<EscapingSink>();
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

// Steps by the length of each decoded sequence and stops at the first place that does not decode;
// an empty text passes.
bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = text::decode_utf8_at(s, i);
    if (!c) return false;
    i += c->length;
  }
  return true;
}

// Case does not matter, so "WARN" and "Warning" both give warn, but blanks do: callers trim the
// text first.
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

std::string escape_control_characters(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char b = text[i];
    // '\0' means that there is no short name. A NUL byte gets the same value and so falls through
    // to the hexadecimal form, "\x00".
    const char named = b == '\n' ? 'n' : b == '\r' ? 'r' : b == '\t' ? 't' : '\0';
    if (named != '\0') {
      out.push_back('\\');
      out.push_back(named);
      ++i;
      continue;
    }
    // A byte that starts no UTF-8 sequence is escaped on its own; an escaped character
    // takes all its bytes along.
    const auto c = text::decode_utf8_at(text, i);
    const std::size_t n = c ? c->length : 1;
    if (c && !is_escaped(c->code_point)) {
      out.append(text.substr(i, n));
    } else {
      // U+0085 is the bytes C2 85 and comes out as "\xc2\x85": the high four bits of a byte pick
      // its first digit, the low four its second.
      for (std::size_t k = 0; k < n; ++k) {
        const auto byte = static_cast<unsigned char>(text[i + k]);
        out += "\\x";
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0xf]);
      }
    }
    i += n;
  }
  return out;
}

bool colour_wanted(const char* no_color) {
  return no_color == nullptr || *no_color == '\0' || !is_utf8(no_color);
}

// With "a=warn,a::b=debug" the target "a::b::c" is covered by both names, of lengths 1 and 4, and
// gets debug, whichever comes first. Two covering names of equal length are the same name, and
// `>=` lets the later one win.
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

// "warn, net=debug" gives the bare level warn and one target, "net". Empty pieces between commas
// are passed over, so an empty text yields the default filter, and a later bare level replaces an
// earlier one. The first '=' splits a directive; a second one ends up in the level's name, which
// is then unknown and fails the whole text.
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
    // Held to the end: a logger made by another thread is either registered before the walk below
    // and gets its level there, or is made afterwards and reads the new filter.
    std::lock_guard lock(registry_mutex());
    current_filter() = filter;
    // spdlog holds its own registry lock during this walk, so the callback must not look up or
    // register loggers.
    spdlog::apply_all([&filter](const std::shared_ptr<spdlog::logger>& each) {
      each->set_level(filter.level_for(each->name()));
    });
    // Looked up and made here rather than through `logger`, which would lock the mutex already
    // held.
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
  // spdlog throws when a name is registered twice, so the look-up and the registration stay under
  // one lock; two threads asking for the same new target get the same logger.
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(name)) return existing;
  auto made = std::make_shared<spdlog::logger>(name, shared_sink());
  spdlog::initialize_logger(made);
  // Comes after `initialize_logger`, which gives the logger spdlog's own level and would overwrite
  // this one.
  made->set_level(current_filter().level_for(name));
  return made;
}

// The static keeps a share of the logger, so the reference stays good whatever happens to spdlog's
// registry.
spdlog::logger& root_logger() {
  static std::shared_ptr<spdlog::logger> root = logger(root_target);
  return *root;
}

}  // namespace omra::log
