/*
 * Keeps the ring's positions and wake flags under one mutex; slot bytes are filled and drained
 * outside it, between `free_slot` and `publish` or `next` and `release`.
 */
#include "net/relay_lane.hpp"

namespace omra::net {

RelayLane::RelayLane(std::size_t slots, std::size_t slot_size) : slots_(slots == 0 ? 1 : slots) {
  for (Slot& slot : slots_) slot.bytes.resize(slot_size == 0 ? 1 : slot_size);
}

RelayLane::Slot* RelayLane::free_slot() {
  std::lock_guard lock(mutex_);
  if (count_ == slots_.size()) {
    producer_waiting_ = true;
    return nullptr;
  }
  // With 8 slots, head 6 and 3 queued, this is slot 1; `next` cannot return it before `publish`
  // counts it.
  Slot& slot = slots_[(head_ + count_) % slots_.size()];
  slot.size = 0;
  slot.done = 0;
  return &slot;
}

bool RelayLane::publish() {
  std::lock_guard lock(mutex_);
  ++count_;
  const bool start = !consumer_running_;
  consumer_running_ = true;
  return start;
}

bool RelayLane::end_input() {
  std::lock_guard lock(mutex_);
  input_ended_ = true;
  const bool start = !consumer_running_;
  consumer_running_ = true;
  return start;
}

bool RelayLane::consumer_idle() const {
  std::lock_guard lock(mutex_);
  return count_ == 0 && !consumer_running_;
}

RelayLane::Next RelayLane::next(Slot*& front) {
  std::lock_guard lock(mutex_);
  if (count_ > 0) {
    front = &slots_[head_];
    return Next::slot;
  }
  if (input_ended_) return Next::ended;
  // Cleared under the lock that saw the ring empty, so a later `publish` cannot miss that a start
  // is needed.
  consumer_running_ = false;
  return Next::idle;
}

bool RelayLane::release() {
  std::lock_guard lock(mutex_);
  head_ = (head_ + 1) % slots_.size();
  --count_;
  // With 8 slots, a waiting producer is woken once the count falls to 4.
  const bool start = producer_waiting_ && (slots_.size() - count_) * 2 >= slots_.size();
  if (start) producer_waiting_ = false;
  return start;
}

}  // namespace omra::net
