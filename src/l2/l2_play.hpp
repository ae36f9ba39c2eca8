// The Play command: manifest, sync, tunnel, settings file, client start and log relay, with
// every step reported to the launcher window.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "l2/l2_error.hpp"
#include "l2/l2_log_relay.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "runtime/turn_gate.hpp"
#include "shell/app_handle.hpp"
#include "shell/folders.hpp"

namespace omra::l2 {

// The gate every Play of this process goes through: one Play at a time works on the game
// folder, later ones wait their turn, first come first served. All of them stand in the one
// line of `play_gate_key`.
runtime::TurnGate& play_gate();
inline constexpr std::string_view play_gate_key = "game";

struct PlayDeps {
  const Config& config;
  const shell::Folders& folders;
  runtime::Runtime& runtime;
  const net::Client& client;
  // Starts the game client's tunnel, or finds it running; its error text is the Play's.
  std::function<std::expected<void, std::string>()> start_tunnel;
  runtime::TurnGate& gate;
  // The running launcher executable, which the full install never replaces.
  std::optional<std::filesystem::path> launcher_exe;
  LogRelayOptions relay;
  unsigned hash_helpers = 0;
  // Flipped when the launcher shuts down: the wait for the turn, the manifest fetch, the
  // hashing and every download end at once, the unpacking within a piece's time.
  runtime::AbortFlag abort{};
};

// The whole Play; the error's text is what the page shows after "Ошибка: ".
std::expected<void, L2Error> l2_play(shell::EventSink& app, const PlayDeps& deps);

}  // namespace omra::l2
