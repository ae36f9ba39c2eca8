/*
 * Queues events by name while keeping one global order across names. `push` adds an event and
 * drops others while the byte bound is exceeded; `next_batch` moves the oldest into a batch and
 * counts it as in flight until `finished` is called. All removals pass through `remove_front`,
 * which keeps the totals and the per-name sums in step.
 */
#include "webview/event_outbox.hpp"

#include <utility>

namespace omra::webview {

namespace {

std::size_t size_of(const std::string& name, const std::string& payload_json) {
  return name.size() + payload_json.size();
}

}  // namespace

std::size_t EventOutbox::push(std::string name, std::string payload_json) {
  auto it = waiting_by_name_.find(name);
  if (it == waiting_by_name_.end())
    it = waiting_by_name_.emplace(std::move(name), ByName::mapped_type{}).first;
  // Measured through the map's key, because `name` may have been moved from by now.
  const std::size_t size = size_of(it->first, payload_json);
  waiting_bytes_ += size;
  it->second.bytes += size;
  it->second.events.push_back(Waiting{next_order_++, std::move(payload_json)});
  ++waiting_;
  std::size_t gave_way = 0;
  // The new event always stays: when its name holds the most but nothing older, the oldest
  // of another name gives way.
  while (over_bound() && waiting_ > 1) {
    auto largest = most_bytes();
    // With a bound of 10, an old 6-byte event and a new 8-byte one of another name, the new name
    // is largest but the old event goes. This also keeps `it` valid, as its entry is never emptied
    // here.
    if (largest == it && it->second.events.size() == 1) largest = oldest();
    drop_front(largest);
    ++gave_way;
  }
  return gave_way;
}

std::optional<OutboxBatch> EventOutbox::next_batch() {
  if (in_flight_ >= limits_.in_flight || waiting_ == 0) return std::nullopt;
  OutboxBatch batch;
  batch.generation = generation_;
  std::size_t bytes = 0;
  while (waiting_ > 0) {
    auto it = oldest();
    // Taken before the payload is moved out, since `remove_front` must subtract the size that
    // `push` added.
    const std::size_t size = size_of(it->first, it->second.events.front().payload_json);
    // Stops at the first event that does not fit instead of looking for a smaller one, which would
    // break the order.
    if (!batch.events.empty() && bytes + size > limits_.batch_bytes) break;
    bytes += size;
    batch.events.push_back(
        OutboxEvent{it->first, std::move(it->second.events.front().payload_json)});
    remove_front(it, size);
  }
  ++in_flight_;
  return batch;
}

void EventOutbox::finished(std::uint64_t generation) {
  if (generation == generation_ && in_flight_ > 0) --in_flight_;
}

std::size_t EventOutbox::restart() {
  // The new number makes late `finished` calls for old batches miss, so they cannot lower the new
  // page's count.
  ++generation_;
  in_flight_ = 0;
  const std::size_t dropped = waiting_;
  waiting_by_name_.clear();
  waiting_ = 0;
  waiting_bytes_ = 0;
  return dropped;
}

std::uint64_t EventOutbox::take_dropped() { return std::exchange(dropped_, 0); }

// Comparing the front of each queue is enough, as each is in order. Callers make sure something
// waits; otherwise this is `end()`.
EventOutbox::ByName::iterator EventOutbox::oldest() {
  auto best = waiting_by_name_.end();
  for (auto it = waiting_by_name_.begin(); it != waiting_by_name_.end(); ++it) {
    if (best == waiting_by_name_.end() ||
        it->second.events.front().order < best->second.events.front().order) {
      best = it;
    }
  }
  return best;
}

// The name that floods holds the most bytes; between equals, the one waiting longest.
EventOutbox::ByName::iterator EventOutbox::most_bytes() {
  auto best = waiting_by_name_.end();
  for (auto it = waiting_by_name_.begin(); it != waiting_by_name_.end(); ++it) {
    if (best == waiting_by_name_.end() || it->second.bytes > best->second.bytes ||
        (it->second.bytes == best->second.bytes &&
         it->second.events.front().order < best->second.events.front().order)) {
      best = it;
    }
  }
  return best;
}

bool EventOutbox::over_bound() const { return waiting_bytes_ > limits_.waiting_bytes; }

void EventOutbox::remove_front(ByName::iterator it, std::size_t size) {
  waiting_bytes_ -= size;
  it->second.bytes -= size;
  it->second.events.pop_front();
  --waiting_;
  // An empty entry must go, because the scans read the front of every queue; `it` is then invalid.
  if (it->second.events.empty()) waiting_by_name_.erase(it);
}

void EventOutbox::drop_front(ByName::iterator it) {
  remove_front(it, size_of(it->first, it->second.events.front().payload_json));
  ++dropped_;
}

}  // namespace omra::webview
