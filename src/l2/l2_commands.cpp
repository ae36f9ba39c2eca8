/*
 * Connects the game client's commands to the functions that do their work and turns their answers
 * into command results. Registration settles the tunnel starter and the launcher's path once, and
 * later play calls share them, while the HTTP client is picked at each call that needs one.
 */
#include "l2/l2_commands.hpp"

#include <exception>

#include "l2/l2_play.hpp"
#include "l2/l2_repair.hpp"
#include "l2/l2_status.hpp"
#include "l2/l2_tunnel.hpp"
#include "net/shared_clients.hpp"

namespace omra::l2 {

void register_l2_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                          L2CommandOptions options) {
  const net::Client* client = options.client;
  const Config& config = deps.config;
  const shell::Folders& folders = deps.folders;
  runtime::Runtime& runtime = deps.runtime;
  std::function<std::expected<void, std::string>()> start_tunnel = options.start_tunnel;
  if (!start_tunnel) {
    // The shutdown hook and the starter share this holder, so both act on the same tunnel and it
    // lives as long as either of them.
    auto tunnel = std::make_shared<L2TunnelHolder>(l2_tunnel_options(config));
    runtime.on_shutdown([tunnel] { tunnel->stop(); });
    start_tunnel = [tunnel] { return tunnel->start(); };
  }
  if (!options.launcher_exe) {
    // When the path cannot be found the option stays empty and registration goes on.
    if (auto exe = folders.launcher_exe()) options.launcher_exe = *exe;
  }

  // The configuration, folders and runtime are held by reference and must outlive the table; the
  // options and the tunnel starter are copied, since the locals end with this function.
  table.add("l2_play",
            [=, &config, &folders, &runtime](shell::CommandContext& ctx) -> shell::CommandResult {
              PlayDeps play{config,
                            folders,
                            runtime,
                            client ? *client : net::download_client(),
                            start_tunnel,
                            play_gate(),
                            options.launcher_exe,
                            options.relay};
              play.abort = ctx.abort;
              auto r = l2_play(ctx.app, play);
              // Only the text goes on to the command's caller; the kinds of the error end here.
              if (!r) return std::unexpected(std::move(r.error().text));
              return shell::null_result();
            });

  table.add_inline("l2_is_running", [](shell::CommandContext&) -> shell::CommandResult {
    return shell::json_result(l2_is_running());
  });

  table.add("l2_server_status", [=, &config](shell::CommandContext&) -> shell::CommandResult {
    auto r = l2_server_status(config, client ? *client : net::download_client());
    if (!r) return std::unexpected(r.error());
    return json::to_string(*r);
  });

  table.add("l2_fix_msxml", [&folders, &runtime](shell::CommandContext&) -> shell::CommandResult {
    auto game_dir = folders.launcher_exe_dir();
    if (!game_dir) return std::unexpected(game_dir.error());
    auto r = runtime.blocking().try_run([dir = *game_dir] { return fix_msxml(dir); });
    if (!r) return std::unexpected(r.error());
    return shell::null_result();
  });
}

}  // namespace omra::l2
