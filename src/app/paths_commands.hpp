// Where the launcher keeps its files and which update channel it follows: `get_paths`,
// `get_channel`, `set_channel`.
#pragma once

#include <string>

#include "json/codec.hpp"
#include "shell/command_table.hpp"
#include "shell/folders.hpp"

namespace omra::app {

struct PathsInfo {
  std::string game_dir;  // the launcher folder, else the channel's game folder
  std::string root;      // the data folder
  std::string channel;   // "stable", "beta" or "dev"
};

std::string serialize_paths_info(const PathsInfo& info);

shell::CommandResult get_paths(const shell::Folders& folders);
shell::CommandResult get_channel(const shell::Folders& folders);
shell::CommandResult set_channel(const shell::Folders& folders, const std::string& channel);

}  // namespace omra::app

namespace omra::json {
template <>
struct Record<app::PathsInfo> {
  static constexpr std::string_view name = "PathsInfo";
  static constexpr auto fields() {
    using T = app::PathsInfo;
    return std::make_tuple(required("game_dir", &T::game_dir), required("root", &T::root),
                           required("channel", &T::channel));
  }
};
}  // namespace omra::json
