#include "l2/l2_play.hpp"

#include <exception>

#include "l2/l2_client_start.hpp"
#include "l2/l2_manifest_fetch.hpp"
#include "l2/l2_own_files.hpp"
#include "l2/l2_sync.hpp"
#include "shell/events.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

runtime::TurnGate& play_gate() {
  static runtime::TurnGate gate;
  return gate;
}

std::expected<void, L2Error> l2_play(shell::EventSink& app, const PlayDeps& deps) {
  // Two Plays over the same files would download onto the same partial files and move the
  // same bundle entries: the second one starts when the first has ended, or ends when the
  // launcher shuts down while it waits behind a stalled one.
  auto turn = deps.gate.wait_turn(play_gate_key, deps.abort);
  if (!turn) return std::unexpected(L2Error::from_abort());

  auto game_dir = deps.folders.launcher_exe_dir();
  if (!game_dir) return std::unexpected(L2Error(game_dir.error()));
  auto dirs = deps.folders.launcher_dirs();
  if (!dirs) return std::unexpected(L2Error(dirs.error()));

  shell::report_progress(app, "manifest", 0.0f, "Получаю манифест L2…");
  const net::AbortToken abort(deps.abort);
  auto manifest = fetch_l2_manifest(deps.config, deps.client, &abort);
  if (!manifest) return std::unexpected(std::move(manifest.error()).prefixed("manifest: "));

  SyncContext sync{app,          deps.client,       deps.runtime.blocking(),
                   {dirs->root}, deps.hash_helpers, &abort};
  if (deps.launcher_exe) {
    sync.keep.push_back(*deps.launcher_exe);
  } else if (auto exe = deps.folders.launcher_exe()) {
    sync.keep.push_back(*exe);
  }
  // The game folder is the launcher's folder: no download, seed deletion or placed file may
  // reach the launcher's data folder or its executable, whoever signed the manifest.
  if (auto spared = check_manifest_spares(*manifest, *game_dir, sync.keep); !spared)
    return std::unexpected(L2Error("manifest: " + spared.error()));
  if (auto synced = sync_l2_client(sync, *game_dir, dirs->cache_dir, *manifest); !synced)
    return std::unexpected(std::move(synced.error()).prefixed("sync: "));

  shell::report_progress(app, "tunnel", 95.0f, "Поднимаю защищённый тоннель…");
  if (deps.start_tunnel) {
    if (auto tunnel = deps.start_tunnel(); !tunnel) return std::unexpected(L2Error(tunnel.error()));
  }

  if (auto written = write_l2_ini(*game_dir, deps.config.l2_client_settings); !written)
    return std::unexpected(L2Error(written.error()));

  auto started = deps.runtime.blocking().try_run(
      [dir = *game_dir, exe = manifest->exe] { return start_l2_client(dir, exe); });
  if (!started) return std::unexpected(L2Error(started.error()));

  deps.runtime.spawn_long(
      "l2 log relay", [&app, dir = *game_dir, options = deps.relay](const runtime::AbortFlag& f) {
        tail_l2_logs(app, dir, f, options);
      });

  shell::report_progress(app, "done", 100.0f, "Lineage II запущен");
  return {};
}

}  // namespace omra::l2
