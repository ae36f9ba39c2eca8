#include "shell/settings_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

#include "text/unicode_text.hpp"
#include "json/utf8.hpp"
#include "platform/system_error_text.hpp"

namespace omra::shell {

namespace fs = std::filesystem;

namespace {

std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> save_locked(const fs::path& data_dir,
                                             const formats::Settings& settings) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));

  fs::path target = settings_path(data_dir);
  // Named after the process: two launchers saving at once never write into one file.
  fs::path temp = data_dir / ("settings.json." + std::to_string(::getpid()) + ".tmp");
  std::string text = formats::serialize_settings_pretty(settings);

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(platform::errno_text(errno));
  auto written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = std::unexpected(platform::errno_text(errno));
  if (::close(fd) != 0 && written) written = std::unexpected(platform::errno_text(errno));
  if (written) {
    fs::rename(temp, target, ec);
    if (ec) written = std::unexpected(platform::system_error_text(ec));
  }
  if (!written) fs::remove(temp, ec);
  return written;
}

formats::Settings read_settings(const fs::path& data_dir) {
  auto text = read_file(settings_path(data_dir));
  if (!text || !json::is_valid_utf8(*text)) return formats::Settings{};
  auto parsed = formats::deserialize_settings(*text);
  if (!parsed) return formats::Settings{};
  return *parsed;
}

// True when the record changed and is to be saved.
bool migrate(formats::Settings& s) {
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
