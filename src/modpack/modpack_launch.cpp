/*
 * Carries out the whole launch command, from the channel's manifest to a started game process.
 * sync_and_launch waits for its turn on the channel's folders, fetches the verified manifest,
 * brings the mods up to date, obtains a join ticket and hands the resulting session to
 * launch_minecraft. That function prepares Java, the loader, libraries and assets in order, since
 * each later step uses what the earlier ones put on disk or returned. The first step that returns
 * an error ends the run, and one abort flag from LaunchDeps reaches the downloads and the waits.
 * Progress percentages rise along the same path.
 */
#include "modpack/modpack_launch.hpp"

#include <system_error>

#include "crypto/release_signature.hpp"
#include "log/logging.hpp"
#include "modpack/game_files.hpp"
#include "modpack/game_options.hpp"
#include "modpack/game_process.hpp"
#include "modpack/java_command.hpp"
#include "modpack/modpack_files.hpp"
#include "modpack/modpack_sync.hpp"
#include "platform/system_error_text.hpp"
#include "shell/events.hpp"
#include "shell/settings_store.hpp"
#include "text/utf8_path.hpp"

namespace omra::modpack {

namespace fs = std::filesystem;

std::string modpack_manifest_path(formats::Channel channel) {
  switch (channel) {
    case formats::Channel::beta:
      return "/modpacks/create-beta/latest/manifest.json";
    case formats::Channel::dev:
      return "/modpacks/create-v2/latest/manifest.json";
    case formats::Channel::stable:
      // Stable shares the path after the switch, which also serves a value outside the named
      // channels.
      break;
  }
  return "/modpacks/create/latest/manifest.json";
}

// Makes two requests, the manifest and then the same URL with ".sig" added, and parses only after
// the signature has been verified. The signature covers the bytes as received, so they must reach
// the verification unchanged, with no trimming or re-encoding.
std::expected<formats::Manifest, ModpackError> fetch_modpack_manifest(
    const Config& config, const net::Client& client, formats::Channel channel,
    const net::AbortToken* abort) {
  const std::string url = config.launcher_host_url + modpack_manifest_path(channel);
  auto bytes = fetch_text(client, url, document_cap, abort);
  if (!bytes) return std::unexpected(bytes.error());
  auto signature = fetch_text(client, url + ".sig", line_document_cap, abort);
  if (!signature) return std::unexpected(signature.error());
  // A missing key and a signature that does not verify give the same error, and in both cases the
  // manifest is never parsed.
  auto key = crypto::update_public_key(config);
  if (!key || !crypto::verify_signature(*key, std::string_view(*bytes), *signature))
    return std::unexpected(ModpackError(std::string("manifest signature verification failed")));
  auto manifest = formats::deserialize_manifest(*bytes);
  if (!manifest) return std::unexpected(ModpackError(manifest.error().message));
  return std::move(*manifest);
}

// Copies the ticket into the session token and turns its lifetime into a point in time. With a
// clock at 1000 and expires_in of 300, issued_at is 1000 and expires_at is 1300.
formats::Session session_from(const std::string& nickname, const formats::LoginResponse& answer,
                              const std::function<std::int64_t()>& clock) {
  formats::Session s;
  s.nickname = nickname;
  s.session_token = answer.ticket;
  s.issued_at = clock();
  std::int64_t now = clock();
  // A clock reading of 0 leaves expires_at at 0, so the lifetime is not added to a time that is
  // unknown.
  s.expires_at = now == 0 ? 0 : now + answer.expires_in;
  return s;
}

// The static local is built once, on the first call, and every caller gets the same gate. Separate
// gates would not make two runs wait for each other.
runtime::TurnGate& channel_gate() {
  static runtime::TurnGate gate;
  return gate;
}

// Expects the mods to be in place and the session to be filled in. Errors come back without a
// prefix, which sync_and_launch adds.
std::expected<void, ModpackError> launch_minecraft(shell::EventSink& app, const LaunchDeps& deps,
                                                   const shell::Paths& paths,
                                                   const formats::Manifest& manifest,
                                                   const formats::Session& session) {
  const fs::path& game_dir = paths.game_dir;
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec) return std::unexpected(ModpackError(platform::system_error_text(ec)));

  shell::report_progress(app, "java", 91.0f, "Подготовка Java…");
  // Both contexts below hold a pointer to this local token, so it has to stay in scope until the
  // last step that uses them.
  const net::AbortToken abort(deps.abort);
  JavaContext java_context{app,      deps.client,      deps.runtime.blocking(),
                           deps.env, deps.probe_limit, &abort};
  auto java = ensure_java(java_context, game_dir, paths.cache_dir, manifest.java);
  if (!java) return std::unexpected(std::move(java.error()));
  launch_log()->info("java ready java={}", shell::path_text(*java));

  const PlatformRules& rules = host_rules();
  GameFilesContext files{app,
                         deps.client,
                         deps.runtime.blocking(),
                         Mirror::of(deps.config),
                         deps.config.prebaked_bundles_url(),
                         rules.os_name,
                         16,
                         &abort};
  // The loader comes before the version files because the game's own and the loader's version
  // documents are both needed from here on: they name the libraries, and the first also names the
  // assets.
  if (auto ok = ensure_loader(files, game_dir, manifest); !ok) return ok;
  auto versions = ensure_version_files(files, game_dir, manifest);
  if (!versions) return std::unexpected(std::move(versions.error()));

  shell::report_progress(app, "libs", 96.0f, "Проверка библиотек…");
  // Both lists are used twice, first to fetch the files and later in CommandInputs. Building them
  // once keeps the command line in step with what was checked on disk.
  const auto vanilla_libs = library_entries(versions->vanilla, files.mirror, rules.os_name);
  const auto loader_libs = library_entries(versions->loader, files.mirror, rules.os_name);
  const fs::path libraries = game_dir / "libraries";
  if (auto ok = ensure_libraries(files, libraries, vanilla_libs, "vanilla"); !ok) return ok;
  if (auto ok = ensure_libraries(files, libraries, loader_libs, "neoforge"); !ok) return ok;

  shell::report_progress(app, "assets", 97.0f, "Проверка ассетов…");
  if (auto ok = ensure_assets(files, game_dir, versions->vanilla); !ok) return ok;

  // The steps after this one write small local files and start the process, so this is the last
  // explicit check in this function before the game is prepared to run.
  if (abort.aborted()) return std::unexpected(ModpackError::from_abort());
  ensure_options_file(game_dir, manifest);

  shell::report_progress(app, "spawn", 99.0f, "Запуск Minecraft…");
  // Stays empty when the manifest gives no TLS settings or the tunnel does not start. The server
  // address and the Java command both read it, so it must be settled before either is built.
  std::optional<std::uint16_t> tunnel_port;
  if (manifest.server.tls) {
    const auto& tls = *manifest.server.tls;
    auto port = deps.tunnels.start(tls);
    if (port) {
      tunnel_port = *port;
      shell::emit_log_line(app, "[launcher] TLS-туннель: 127.0.0.1:" + std::to_string(*port) +
                                    " → " + tls.host + ":" + std::to_string(tls.port));
    } else {
      launch_log()->warn("tls tunnel start failed, falling back to direct connect e={}",
                         port.error());
      shell::emit_log_line(app,
                           "[launcher] TLS-туннель не поднялся — прямой коннект (без шифрования).");
    }
  }
  const std::string address = server_address(manifest.server, tunnel_port);
  // Written before the process starts, so that the game finds the server entry when it reads its
  // list.
  write_servers_dat(game_dir, address);

  // The settings are loaded here and not at the start of the run, so a change saved during a long
  // download still takes effect.
  CommandInputs inputs{game_dir,
                       manifest,
                       session.nickname,
                       session.session_token,
                       *java,
                       *versions,
                       vanilla_libs,
                       loader_libs,
                       tunnel_port,
                       shell::load_settings(paths.root),
                       deps.automatic_heap_mb(),
                       rules};
  auto command = build_java_command(inputs);
  if (!command) return std::unexpected(ModpackError(command.error()));
  GameStart start{app, deps.runtime};
  start.abort = &deps.abort;
  return start_game(start, *command, game_dir);
}

// Prefixes each error with its stage: "manifest: ", "sync: ", "login: " or "launch: ". Failures to
// find the folders or open the account are passed on as they are. An HTTP failure while fetching
// the manifest, for example, reaches the page as "manifest: " followed by the client's text.
std::expected<void, ModpackError> sync_and_launch(shell::EventSink& app, const LaunchDeps& deps) {
  auto paths = deps.folders.launcher_dirs();
  if (!paths) return std::unexpected(ModpackError(paths.error()));
  // Two runs over one channel's folders would write the same partial files and unpack over
  // each other: the second starts when the first has answered, or ends when the run is
  // aborted while it waits.
  auto turn = deps.gate.wait_turn(text::path_to_utf8(paths->game_dir), deps.abort);
  // The turn is a local of this function, so it is held through both the sync and the launch.
  // Giving it up after the sync would let another run change the folders while this one still
  // reads them.
  if (!turn) return std::unexpected(ModpackError::from_abort());

  // Texts put together at run time go through the owned variant, while report_progress is given
  // string literals.
  shell::report_progress_owned(
      app, "manifest", 0.0f,
      "Получаю манифест (" + std::string(shell::channel_text(paths->channel)) + ")…");
  const net::AbortToken abort(deps.abort);
  auto manifest = fetch_modpack_manifest(deps.config, deps.client, paths->channel, &abort);
  if (!manifest) return std::unexpected(std::move(manifest.error()).prefixed("manifest: "));

  shell::report_progress_owned(app, "mods", 5.0f,
                               "Sync модов (" + std::to_string(manifest->mods.size()) + " шт)");
  SyncContext sync{app, deps.client, deps.runtime.blocking(), &abort};
  if (auto ok = sync_modpack(sync, paths->game_dir, paths->cache_dir, *manifest); !ok)
    return std::unexpected(std::move(ok.error()).prefixed("sync: "));

  // The ticket has a limited lifetime, so it is requested after the sync; time spent downloading
  // mods does not use it up.
  auto account = deps.open_account();
  if (!account) return std::unexpected(ModpackError(account.error()));
  shell::report_progress(app, "auth", 90.0f, "Получаю join-ticket…");
  auto ticket = account->request_join_ticket();
  if (!ticket) return std::unexpected(ModpackError("login: " + ticket.error()));
  const formats::Session session = session_from(account->username, *ticket, deps.clock);

  if (auto ok = launch_minecraft(app, deps, *paths, *manifest, session); !ok)
    return std::unexpected(std::move(ok.error()).prefixed("launch: "));
  shell::report_progress(app, "done", 100.0f, "Minecraft запущен");
  return {};
}

}  // namespace omra::modpack
