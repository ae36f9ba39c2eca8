/*
 * Loads, saves and changes the settings record kept in one JSON file, and turns channel names into
 * enum values and back. Loading, saving and updating each take the same process-wide mutex, then
 * work through read_settings, migrate and save_locked, which take no lock themselves. An
 * unreadable or malformed file yields a default record, while a failed write comes back as text,
 * except during a load.
 */
#include "shell/settings_store.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "json/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/system_error_text.hpp"
#include "text/unicode_text.hpp"

namespace omra::shell {

namespace fs = std::filesystem;

namespace {

std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

std::expected<void, std::string> save_locked(const fs::path& data_dir,
                                             const formats::Settings& settings) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  // create_directories returns false for a folder that already exists, so only `ec` tells a
  // failure.
  if (ec) return std::unexpected(platform::system_error_text(ec));
  auto written = platform::write_file_atomically(settings_path(data_dir),
                                                 formats::serialize_settings_pretty(settings));
  if (!written) return std::unexpected(platform::system_error_text(written.error()));
  return {};
}

formats::Settings read_settings(const fs::path& data_dir) {
  // Whatever stands in the file's place and cannot be read counts as no settings at all.
  auto text = platform::read_small_file(settings_path(data_dir));
  if (!text || !json::is_valid_utf8(*text)) return formats::Settings{};
  auto parsed = formats::deserialize_settings(*text);
  if (!parsed) return formats::Settings{};
  return *parsed;
}

// True when the record changed and is to be saved.
bool migrate(formats::Settings& s) {
  // The flag makes the reset happen once: a user who picks beta afterwards keeps it on later
  // loads.
  if (s.migrated_default_stable) return false;
  s.migrated_default_stable = true;
  s.channel = formats::Channel::stable;
  return true;
}

}  // namespace

fs::path settings_path(const fs::path& data_dir) { return data_dir / "settings.json"; }

formats::Settings load_settings(const fs::path& data_dir) {
  std::lock_guard lock(store_mutex());
  formats::Settings s = read_settings(data_dir);
  // If this save fails, the flag is not on disk and the next load migrates again.
  if (migrate(s)) (void)save_locked(data_dir, s);
  return s;
}

std::expected<void, std::string> save_settings(const fs::path& data_dir,
                                               const formats::Settings& settings) {
  std::lock_guard lock(store_mutex());
  return save_locked(data_dir, settings);
}

std::expected<formats::Settings, std::string> update_settings(
    const fs::path& data_dir, const std::function<void(formats::Settings&)>& change) {
  std::lock_guard lock(store_mutex());
  formats::Settings s = read_settings(data_dir);
  // The save below stores the migration together with the change.
  migrate(s);
  // Runs after the migration, so a channel set here is not reset. It must not call load_settings,
  // save_settings or update_settings: the mutex is held and not recursive.
  change(s);
  if (auto ok = save_locked(data_dir, s); !ok) return std::unexpected(ok.error());
  return s;
}

formats::Channel parse_channel(std::string_view text) {
  std::string lower(text::trim_white_space(text));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "dev") return formats::Channel::dev;
  if (lower == "beta") return formats::Channel::beta;
  return formats::Channel::stable;
}

// `stable` leaves the switch, so a value outside the enumerators also reads as "stable".
std::string_view channel_text(formats::Channel channel) {
  switch (channel) {
    case formats::Channel::beta:
      return "beta";
    case formats::Channel::dev:
      return "dev";
    case formats::Channel::stable:
      break;
  }
  return "stable";
}

}  // namespace omra::shell
