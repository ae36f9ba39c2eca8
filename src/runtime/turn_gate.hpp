// Lets one holder at a time work on a thing named by a key (a folder, a whole feature); later
// ones wait their turn, first come first served, and different keys never wait for each
// other. A waiter whose abort flag flips leaves the line at once and gives its place back, so
// those behind it move up as if it had never come. A waiter parks its own thread (for a Play
// or a modpack run, the task-pool thread that runs it) until its turn or its abort: nothing
// spins, and no other thread is taken, but the waiting thread serves nothing else meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/abort_flag.hpp"

namespace omra::runtime {

class TurnGate {
 public:
  // Holds the turn until destroyed; the next in line gets it then.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    friend class TurnGate;
    Turn(TurnGate& gate, std::string key, std::uint64_t ticket)
        : gate_(&gate), key_(std::move(key)), ticket_(ticket) {}
    TurnGate* gate_;
    std::string key_;
    std::uint64_t ticket_;
  };

  TurnGate() = default;
  TurnGate(const TurnGate&) = delete;
  TurnGate& operator=(const TurnGate&) = delete;

  // Waits until the turn for `key` is ours. Nothing once `abort` has flipped, before the wait
  // or during it.
  [[nodiscard]] std::optional<Turn> wait_turn(std::string_view key, const AbortFlag& abort);

  // Those that hold or wait for the turn of `key`.
  std::size_t queued(std::string_view key) const;

 private:
  void leave(const std::string& key, std::uint64_t ticket);

  mutable std::mutex mutex_;
  std::condition_variable moved_;
  // Per key, the tickets in line; the front one holds the turn.
  std::map<std::string, std::deque<std::uint64_t>, std::less<>> lines_;
  std::uint64_t next_ticket_ = 0;
};

}  // namespace omra::runtime
