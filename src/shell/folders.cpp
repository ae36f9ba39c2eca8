/*
 * Decides where the launcher keeps its data and derives the channel's paths from that. The sources
 * supply the raw locations; the root is chosen and created first, then the settings stored in it
 * name the channel, and the channel selects the game folder. As nothing is cached, the usual way
 * in resolves the root twice, once to read the settings and once to build the paths. The probe
 * mutex is shared by all instances in the process.
 */
#include "shell/folders.hpp"

#include <mutex>
#include <system_error>

#include "platform/executable_path.hpp"
#include "platform/file_io.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_error_text.hpp"
#include "shell/settings_store.hpp"
#include "text/unicode_text.hpp"
#include "text/utf8_path.hpp"

namespace omra::shell {

namespace fs = std::filesystem;

namespace {

// The probe has one fixed name; resolutions running at the same time take turns with it, so
// one never deletes the probe another is about to write and both see the folder writable.
std::mutex& probe_mutex() {
  static std::mutex m;
  return m;
}

bool probe_writable(const fs::path& dir) {
  std::lock_guard lock(probe_mutex());
  fs::path probe = dir / ".write-test";
  if (!platform::open_for_writing(probe, 0666)) return false;
  // Opening the file has already proved the point, so a failed removal does not change the answer.
  std::error_code ignored;
  fs::remove(probe, ignored);
  return true;
}

std::expected<void, std::string> create_all(const fs::path& dir) {
  std::error_code ec;
  // The return value is no use here: it is false for a folder that already exists, so only the
  // error code counts.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));
  // An existing file in the way is no folder, even when creation reports nothing.
  if (!fs::is_directory(dir, ec))
    return std::unexpected(
        platform::system_error_text(std::make_error_code(std::errc::not_a_directory)));
  return {};
}

// A path as the derived debug form writes a string, so that nothing in a folder name can reach
// the log as a raw control.
std::string debug_quoted(const fs::path& p) { return text::debug_quoted(text::path_to_utf8(p)); }

std::string_view game_dir_name(formats::Channel c) {
  switch (c) {
    case formats::Channel::beta:
      return "game-beta";
    case formats::Channel::dev:
      return "game-dev";
    case formats::Channel::stable:
      break;
  }
  // Stable, and any value outside the enumeration, ends here. With no default label, a compiler
  // can warn when a new channel is not handled.
  return "game";
}

}  // namespace

std::string_view channel_debug_name(formats::Channel c) {
  switch (c) {
    case formats::Channel::beta:
      return "Beta";
    case formats::Channel::dev:
      return "Dev";
    case formats::Channel::stable:
      break;
  }
  return "Stable";
}

std::string debug_string(const Paths& p) {
  return "Paths { root: " + debug_quoted(p.root) + ", game_dir: " + debug_quoted(p.game_dir) +
         ", cache_dir: " + debug_quoted(p.cache_dir) +
         ", session_file: " + debug_quoted(p.session_file) +
         ", channel: " + std::string(channel_debug_name(p.channel)) + " }";
}

std::string path_text(const fs::path& p) { return text::path_to_utf8(p); }

Folders::Folders() : Folders(FolderSources{}) {}

Folders::Folders(FolderSources sources) : sources_(std::move(sources)) {
  // Empty sources get the system's functions, so the methods below can call both without a check.
  // An unset `data_root` stays unset and means that the folder is to be chosen.
  if (!sources_.executable_path) sources_.executable_path = platform::current_executable_path;
  if (!sources_.roaming_dir) sources_.roaming_dir = platform::roaming_app_data_dir;
}

Folders Folders::with_launcher_dir(fs::path dir, std::optional<fs::path> roaming) {
  FolderSources s;
  // Only a path is made up; no file has to exist. For the folder /a it gives /a/omra-launcher,
  // whose parent is /a again.
  s.executable_path = [exe = dir / "omra-launcher"]() -> std::expected<fs::path, std::string> {
    return exe;
  };
  // Without a roaming folder the source stays empty and the constructor fills in the system's, so
  // leaving it out does not mean "none".
  if (roaming) s.roaming_dir = [r = *roaming]() -> std::optional<fs::path> { return r; };
  return Folders(std::move(s));
}

std::expected<fs::path, std::string> Folders::launcher_exe() const {
  return sources_.executable_path();
}

std::expected<fs::path, std::string> Folders::launcher_exe_dir() const {
  auto exe = launcher_exe();
  if (!exe) return std::unexpected(exe.error());
  fs::path parent = exe->parent_path();
  // A bare file name has an empty parent, and a root directory is its own parent; neither names a
  // usable folder.
  if (parent.empty() || parent == *exe) return std::unexpected(std::string(no_launcher_dir_text));
  return parent;
}

std::expected<fs::path, std::string> Folders::resolve_data_root() const {
  // A fixed root has no fallback: if it cannot be created, the call fails.
  if (sources_.data_root) {
    if (auto ok = create_all(*sources_.data_root); !ok) return std::unexpected(ok.error());
    return *sources_.data_root;
  }
  std::optional<fs::path> chosen;
  // Failures on this side are not reported; an unknown executable folder or an unwritable
  // candidate just leads to the roaming folder.
  if (auto dir = launcher_exe_dir()) {
    fs::path candidate = *dir / "omra";
    // The folder has to exist before the probe file can be opened in it.
    if (create_all(candidate) && probe_writable(candidate)) chosen = candidate;
  }
  if (!chosen) {
    auto roaming = sources_.roaming_dir();
    if (!roaming) return std::unexpected(std::string(no_data_dir_text));
    chosen = *roaming / "omra";
  }
  // For the roaming choice this is the first creation; for the other it merely confirms the folder
  // is still there.
  if (auto ok = create_all(*chosen); !ok) return std::unexpected(ok.error());
  return *chosen;
}

std::expected<Paths, std::string> Folders::channel_dirs(formats::Channel channel) const {
  auto root = resolve_data_root();
  if (!root) return std::unexpected(root.error());
  if (auto ok = create_all(*root); !ok) return std::unexpected(ok.error());
  Paths p;
  p.root = *root;
  p.game_dir = *root / game_dir_name(channel);
  p.cache_dir = *root / "cache";
  p.session_file = *root / "session.json";
  p.channel = channel;
  return p;
}

std::expected<Paths, std::string> Folders::launcher_dirs() const {
  auto root = resolve_data_root();
  if (!root) return std::unexpected(root.error());
  // The channel is stored inside the root, so the root must be known before the channel can be.
  formats::Settings settings = load_settings(*root);
  return channel_dirs(settings.channel);
}

std::expected<fs::path, std::string> Folders::data_root() const {
  // Takes the full route, settings included, so it costs as much as `launcher_dirs` and fails in
  // the same cases.
  auto paths = launcher_dirs();
  if (!paths) return std::unexpected(paths.error());
  return paths->root;
}

}  // namespace omra::shell
