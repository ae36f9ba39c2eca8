// `sync_and_launch`: the channel's signed modpack manifest, the modpack sync, the join ticket
// and the launch sequence (Java, loader, version files, libraries, assets, options, tunnel,
// server list, command line, game process), every step reported to the windows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "config/config.hpp"
#include "formats/api_responses.hpp"
#include "formats/enums.hpp"
#include "formats/modpack_manifest.hpp"
#include "formats/stored_records.hpp"
#include "modpack/java_runtime.hpp"
#include "modpack/mc_tunnel.hpp"
#include "modpack/modpack_error.hpp"
#include "net/http_client.hpp"
#include "runtime/abort_flag.hpp"
#include "runtime/runtime.hpp"
#include "runtime/turn_gate.hpp"
#include "shell/app_handle.hpp"
#include "shell/folders.hpp"

namespace omra::modpack {

// The channel's manifest path on the launcher host.
std::string modpack_manifest_path(formats::Channel channel);

// Fetches the manifest and its ".sig", checks the signature over the exact bytes with the
// release key (always: without a configured key nothing verifies), parses it. The error is
// the text shown after "manifest: ".
std::expected<formats::Manifest, ModpackError> fetch_modpack_manifest(
    const Config& config, const net::Client& client, formats::Channel channel,
    const net::AbortToken* abort = nullptr);

// The signed-in account as the join ticket needs it.
struct SignedAccount {
  std::string username;
  // The challenge and the signed answer; the error is the API error's display text.
  std::function<std::expected<formats::LoginResponse, std::string>()> request_join_ticket;
};
// Reads the profile and the device key; the error is the command's text ("не авторизован —
// зарегистрируйся или войди" without a profile).
using OpenAccount = std::function<std::expected<SignedAccount, std::string>()>;

inline constexpr const char* not_signed_in_text = "не авторизован — зарегистрируйся или войди";

// `issued_at` now, `expires_at` now (read again) plus the lifetime; both 0 before 1970.
formats::Session session_from(const std::string& nickname, const formats::LoginResponse& answer,
                              const std::function<std::int64_t()>& clock);

// Lets one run at a time work on one channel's folders (the line's key is the channel's game
// folder); later ones wait their turn in order.
runtime::TurnGate& channel_gate();

struct LaunchDeps {
  const Config& config;
  const shell::Folders& folders;
  runtime::Runtime& runtime;
  const net::Client& client;
  OpenAccount open_account;
  McTunnels& tunnels;
  runtime::TurnGate& gate;
  EnvLookup env;
  std::function<std::uint64_t()> automatic_heap_mb;
  std::function<std::int64_t()> clock;
  std::chrono::milliseconds probe_limit = java_probe_limit;
  // The command's abort: the runtime's shutdown or the closing of the window that asked. It
  // ends every download, digest check, unpacking and wait of the run at once.
  runtime::AbortFlag abort{};
};

std::expected<void, ModpackError> launch_minecraft(shell::EventSink& app, const LaunchDeps& deps,
                                                   const shell::Paths& paths,
                                                   const formats::Manifest& manifest,
                                                   const formats::Session& session);

// The whole command; the error's text is what the page gets, and its kinds are those of the
// step that failed.
std::expected<void, ModpackError> sync_and_launch(shell::EventSink& app, const LaunchDeps& deps);

}  // namespace omra::modpack
