// The launcher folder (the folder of the running executable, which is also the game
// client's folder), the data folder ("omra" next to the executable when that place is
// writable, else "omra" in the user's roaming application-data folder) and the update
// channel's folders inside it. Nothing is cached: every call resolves the folders afresh,
// write probe included.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "formats/enums.hpp"

namespace omra::shell {

struct Paths {
  std::filesystem::path root;          // the data folder
  std::filesystem::path game_dir;      // "game", "game-beta" or "game-dev" in it
  std::filesystem::path cache_dir;     // "cache" in it
  std::filesystem::path session_file;  // "session.json" in it
  formats::Channel channel = formats::Channel::stable;
};

// The log form: Paths { root: "…", game_dir: "…", cache_dir: "…", session_file: "…",
// channel: Stable }.
std::string debug_string(const Paths& p);
// "Stable", "Beta", "Dev".
std::string_view channel_debug_name(formats::Channel c);

inline constexpr const char* no_launcher_dir_text = "не удалось определить папку лаунчера";
inline constexpr const char* no_data_dir_text = "no data_dir available";

// Where the folders come from. The defaults are this machine's; tests and harness programs
// put their own folders in.
struct FolderSources {
  // The full path of the running executable.
  std::function<std::expected<std::filesystem::path, std::string>()> executable_path;
  // The user's roaming application-data folder; none when the system has none.
  std::function<std::optional<std::filesystem::path>()> roaming_dir;
  // When set, the data folder is exactly this one (created when missing), with no probe.
  std::optional<std::filesystem::path> data_root;
};

class Folders {
 public:
  // The running executable's folder and the system's roaming folder.
  Folders();
  explicit Folders(FolderSources sources);
  // As if the executable lay in `dir`.
  static Folders with_launcher_dir(std::filesystem::path dir,
                                   std::optional<std::filesystem::path> roaming = std::nullopt);

  // The launcher's executable as the sources give it: the one answer for every feature that
  // acts on the launcher's own file (the update replaces it, Play never touches it), so a
  // harness that places the launcher in a folder of its choosing acts on that folder.
  std::expected<std::filesystem::path, std::string> launcher_exe() const;
  // The folder of the running executable, or the system's error text, or
  // `no_launcher_dir_text` when its path has no parent.
  std::expected<std::filesystem::path, std::string> launcher_exe_dir() const;
  // Chooses and creates the data folder.
  std::expected<std::filesystem::path, std::string> resolve_data_root() const;
  // The data folder (created) and the given channel's folders (not created).
  std::expected<Paths, std::string> channel_dirs(formats::Channel channel) const;
  // `channel_dirs` of the channel stored in the settings: the usual way in.
  std::expected<Paths, std::string> launcher_dirs() const;
  // `launcher_dirs` reduced to its root.
  std::expected<std::filesystem::path, std::string> data_root() const;

 private:
  FolderSources sources_;
};

// The text form of a path; bytes that are no UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace omra::shell
