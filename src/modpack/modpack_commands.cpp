/*
 * Registers the launch command and sets up what it keeps between calls: the tunnels, the account
 * lookup and the references to the launcher's services. Each call builds a fresh LaunchDeps from
 * these, runs sync_and_launch and passes on an empty result or the error's text.
 */
#include "modpack/modpack_commands.hpp"

#include <chrono>
#include <memory>

#include "net/shared_clients.hpp"
#include "shell/launch_options.hpp"
#include "tunnel/tunnel_trust.hpp"

namespace omra::modpack {

namespace {

std::int64_t unix_seconds() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock set before 1970 gives 0, not a negative time.
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

}  // namespace

void register_modpack_commands(shell::CommandTable& table, const shell::CommandDeps& deps,
                               ModpackCommandOptions options) {
  std::string anchors = options.tunnel_trust_anchors_pem
                            ? *options.tunnel_trust_anchors_pem
                            : tunnel::tunnel_trust_anchors_pem(deps.config.extra_ca_file);
  // Both the shutdown hook and the command hold a share, so the tunnels exist as long as either
  // can still use them.
  auto tunnels = std::make_shared<McTunnels>(std::move(anchors));
  deps.runtime.on_shutdown([tunnels] { tunnels->stop_all(); });

  OpenAccount open_account = options.open_account;
  if (!open_account)
    open_account = []() -> std::expected<SignedAccount, std::string> {
      return std::unexpected(std::string(not_signed_in_text));
    };
  const net::Client* client = options.client;
  // Taken out of deps so that the handler captures these objects and not deps itself. It keeps
  // references, so config, folders and runtime must outlive the table.
  const Config& config = deps.config;
  const shell::Folders& folders = deps.folders;
  runtime::Runtime& runtime = deps.runtime;
  auto memory = deps.memory_status;

  table.add("sync_and_launch",
            [=, &config, &folders, &runtime](shell::CommandContext& ctx) -> shell::CommandResult {
              LaunchDeps launch{
                  config,
                  folders,
                  runtime,
                  client ? *client : net::download_client(),
                  open_account,
                  *tunnels,
                  channel_gate(),
                  process_environment(),
                  [memory] { return shell::auto_heap_from_ram(memory()).auto_heap_mb; },
                  unix_seconds};
              // The abort token belongs to this one call, unlike the captured values, which every
              // call shares.
              launch.abort = ctx.abort;
              auto r = sync_and_launch(ctx.app, launch);
              if (!r) return std::unexpected(std::move(r.error().text));
              return shell::null_result();
            });
}

}  // namespace omra::modpack
