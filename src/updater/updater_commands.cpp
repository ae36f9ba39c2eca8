#include "updater/updater_commands.hpp"

#include "platform/executable_path.hpp"
#include "updater/update_check.hpp"

namespace omra::updater {

std::expected<formats::UpdateInfo, std::string> read_update_info_arg(const json::Value& v) {
  auto info = formats::deserialize_update_info_value(v);
  if (!info) return std::unexpected(std::move(info.error().message));
  return std::move(*info);
}

app::CommandResult install_update_command(const formats::UpdateInfo& info, const InstallEnv& env) {
  auto installed = install_update(info, env);
  if (!installed) return std::unexpected(installed.error().display());
  return app::null_result();
}

void register_updater_commands(app::CommandTable& table, const app::CommandDeps& deps) {
  const Config* config = &deps.config;
  table.add("check_for_update", [config](app::CommandContext&) -> app::CommandResult {
    return check_for_update(*config);
  });
  table.add("install_update",
            app::args(app::arg<formats::UpdateInfo>("info", read_update_info_arg)),
            [config](app::CommandContext& ctx, formats::UpdateInfo info) -> app::CommandResult {
              const InstallEnv env{*config, ctx.app, platform::current_executable_path,
                                   system_swap_runner(), end_launcher_process};
              return install_update_command(info, env);
            });
}

}  // namespace omra::updater
