// The Play command: manifest, sync, tunnel, settings file, client start and log relay, with
// every step reported to the launcher window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "l2/l2_error.hpp"
#include "l2/l2_log_relay.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/folders.hpp"

namespace omra::l2 {

// Lets one Play at a time work on the game folder; later ones wait their turn, first come
// first served. Waiting parks the command's own thread only: no thread of the blocking pool is
// held and nothing spins.
class PlayGate {
 public:
  class Turn {
   public:
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    friend class PlayGate;
    explicit Turn(PlayGate& gate) : gate_(gate) {}
    PlayGate& gate_;
  };

  [[nodiscard]] Turn wait_turn();
  // Plays that hold or wait for a turn.
  std::uint64_t queued() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable next_;
  std::uint64_t issued_ = 0;
  std::uint64_t serving_ = 0;
};

// The gate every Play of this process goes through.
PlayGate& play_gate();

struct PlayDeps {
  const Config& config;
  const shell::Folders& folders;
  runtime::Runtime& runtime;
  const net::Client& client;
  // Starts the game client's tunnel, or finds it running; its error text is the Play's.
  std::function<std::expected<void, std::string>()> start_tunnel;
  PlayGate& gate;
  // The running launcher executable, which the full install never replaces.
  std::optional<std::filesystem::path> launcher_exe;
  LogRelayOptions relay;
  unsigned hash_helpers = 0;
  // Flipped when the launcher shuts down: the manifest fetch, the hashing and every download
  // end at once.
  runtime::AbortFlag abort{};
};

// The whole Play; the error's text is what the page shows after "Ошибка: ".
std::expected<void, L2Error> l2_play(shell::EventSink& app, const PlayDeps& deps);

}  // namespace omra::l2
