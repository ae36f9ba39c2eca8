/*
 * Connects the page's two update commands to the check and the install. Registration captures what
 * the handlers need. Each install call first has its `info` argument read, then builds a fresh
 * `InstallEnv` and runs the install, whose typed error becomes the display text the page receives.
 */
#include "updater/updater_commands.hpp"

#include "updater/update_check.hpp"

namespace omra::updater {

std::expected<formats::UpdateInfo, std::string> read_update_info_arg(const json::Value& v) {
  auto info = formats::deserialize_update_info_value(v);
  if (!info) return std::unexpected(std::move(info.error().message));
  return std::move(*info);
}

shell::CommandResult install_update_command(const formats::UpdateInfo& info,
                                            const InstallEnv& env) {
  auto installed = install_update(info, env);
  if (!installed) return std::unexpected(installed.error().display());
  return shell::null_result();
}

void register_updater_commands(shell::CommandTable& table, const shell::CommandDeps& deps) {
  // The handlers keep these pointers, not `deps` itself, so the config and folders must outlive
  // the command table.
  const Config* config = &deps.config;
  const shell::Folders* folders = &deps.folders;
  table.add("check_for_update", [config](shell::CommandContext&) -> shell::CommandResult {
    return check_for_update(*config);
  });
  table.add("install_update",
            shell::args(shell::arg<formats::UpdateInfo>("info", read_update_info_arg)),
            [config, folders](shell::CommandContext& ctx,
                              formats::UpdateInfo info) -> shell::CommandResult {
              // The path is looked up only when the install calls this function, so a lookup
              // failure surfaces as an install error.
              const InstallEnv env{*config, ctx.app, [folders] { return folders->launcher_exe(); },
                                   system_swap_runner(), end_launcher_process};
              return install_update_command(info, env);
            });
}

}  // namespace omra::updater
