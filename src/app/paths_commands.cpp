/*
 * Answers the path and channel commands from the launcher's folders and the settings kept under
 * the data root. Each command resolves the folders first and returns that error unchanged if it
 * fails. Only the channel setter writes: it saves the choice, then prepares that channel's game
 * folder.
 */
#include "app/paths_commands.hpp"

#include <system_error>

#include "platform/system_error_text.hpp"
#include "shell/settings_store.hpp"

namespace omra::app {

std::string serialize_paths_info(const PathsInfo& info) { return json::to_json(info); }

namespace {

shell::CommandResult channel_result(formats::Channel c) {
  return json::to_json(std::string(shell::channel_text(c)));
}

}  // namespace

shell::CommandResult get_paths(const shell::Folders& folders) {
  auto paths = folders.launcher_dirs();
  if (!paths) return std::unexpected(paths.error());
  PathsInfo info;
  auto exe_dir = folders.launcher_exe_dir();
  // A missing executable folder is not an error here; the channel's game folder stands in for it.
  info.game_dir = shell::path_text(exe_dir ? *exe_dir : paths->game_dir);
  info.root = shell::path_text(paths->root);
  info.channel = std::string(shell::channel_text(paths->channel));
  return serialize_paths_info(info);
}

shell::CommandResult get_channel(const shell::Folders& folders) {
  auto paths = folders.launcher_dirs();
  if (!paths) return std::unexpected(paths.error());
  return channel_result(shell::load_settings(paths->root).channel);
}

shell::CommandResult set_channel(const shell::Folders& folders, const std::string& channel) {
  auto paths = folders.launcher_dirs();
  if (!paths) return std::unexpected(paths.error());
  // Parsing has no failure result, so the command answers with the channel it stored, not the text
  // it was given.
  formats::Channel parsed = shell::parse_channel(channel);
  auto saved = shell::update_settings(paths->root, [&](formats::Settings& s) {
    s.channel = parsed;
    // An explicit choice: the migration never resets it.
    s.migrated_default_stable = true;
  });
  if (!saved) return std::unexpected(saved.error());
  // Resolved again for the chosen channel, as `paths` was taken before the save. A failure from
  // here on leaves the new choice saved.
  auto target = folders.channel_dirs(parsed);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  std::filesystem::create_directories(target->game_dir, ec);
  if (ec) return std::unexpected(platform::system_error_text(ec));
  // Confirms that a directory is really there; a failed query also gives false and is answered as
  // not_a_directory.
  if (!std::filesystem::is_directory(target->game_dir, ec))
    return std::unexpected(
        platform::system_error_text(std::make_error_code(std::errc::not_a_directory)));
  return channel_result(parsed);
}

}  // namespace omra::app
