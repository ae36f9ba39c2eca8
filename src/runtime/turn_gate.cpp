#include "runtime/turn_gate.hpp"

#include <algorithm>
#include <utility>

namespace omra::runtime {

TurnGate::Turn::Turn(Turn&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      key_(std::move(other.key_)),
      ticket_(other.ticket_) {}

TurnGate::Turn::~Turn() {
  if (gate_) gate_->leave(key_, ticket_);
}

void TurnGate::leave(const std::string& key, std::uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    auto line = lines_.find(key);
    if (line == lines_.end()) return;
    std::erase(line->second, ticket);
    if (line->second.empty()) lines_.erase(line);
  }
  moved_.notify_all();
}

std::optional<TurnGate::Turn> TurnGate::wait_turn(std::string_view key, const AbortFlag& abort) {
  // Taken before the lock: the callback runs at once on this thread when the flag has already
  // flipped, and it takes the lock itself, so that a flip between the waiter's check and its
  // sleep still wakes it.
  AbortCallback wake = abort.on_abort([this] {
    { std::lock_guard lock(mutex_); }
    moved_.notify_all();
  });
  std::string name(key);
  std::uint64_t ticket = 0;
  bool ours = false;
  {
    std::unique_lock lock(mutex_);
    if (abort.aborted()) return std::nullopt;
    ticket = next_ticket_++;
    auto& line = lines_[name];
    line.push_back(ticket);
    moved_.wait(lock, [&] { return line.front() == ticket || abort.aborted(); });
    ours = line.front() == ticket && !abort.aborted();
  }
  // Unregistered outside the lock: a callback running on the aborting thread may be waiting
  // for it.
  wake.reset();
  if (!ours) {
    leave(name, ticket);
    return std::nullopt;
  }
  return Turn(*this, std::move(name), ticket);
}

std::size_t TurnGate::queued(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto line = lines_.find(key);
  return line == lines_.end() ? 0 : line->second.size();
}

}  // namespace omra::runtime
