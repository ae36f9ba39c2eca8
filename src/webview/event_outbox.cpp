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
  waiting_bytes_ += size_of(it->first, payload_json);
  it->second.push_back(Waiting{next_order_++, std::move(payload_json)});
  ++waiting_;
  std::size_t gave_way = 0;
  if (it->second.size() > limits_.waiting_per_event) {
    drop_front(it);
    ++gave_way;
  }
  // The new event is the newest of its name, so the name keeps at least it.
  while (over_total() && it->second.size() > 1) {
    drop_front(it);
    ++gave_way;
  }
  while (over_total() && waiting_ > 1) {
    drop_front(oldest());
    ++gave_way;
  }
  return gave_way;
}

std::optional<OutboxEvent> EventOutbox::next() {
  if (in_flight_ >= limits_.in_flight || waiting_ == 0) return std::nullopt;
  auto it = oldest();
  OutboxEvent event{it->first, std::move(it->second.front().payload_json), generation_};
  waiting_bytes_ -= size_of(event.name, event.payload_json);
  it->second.pop_front();
  --waiting_;
  if (it->second.empty()) waiting_by_name_.erase(it);
  ++in_flight_;
  return event;
}

void EventOutbox::finished(std::uint64_t generation) {
  if (generation == generation_ && in_flight_ > 0) --in_flight_;
}

std::size_t EventOutbox::restart() {
  ++generation_;
  in_flight_ = 0;
  const std::size_t dropped = waiting_;
  waiting_by_name_.clear();
  waiting_ = 0;
  waiting_bytes_ = 0;
  return dropped;
}

std::uint64_t EventOutbox::take_dropped() { return std::exchange(dropped_, 0); }

EventOutbox::ByName::iterator EventOutbox::oldest() {
  auto best = waiting_by_name_.end();
  for (auto it = waiting_by_name_.begin(); it != waiting_by_name_.end(); ++it) {
    if (best == waiting_by_name_.end() || it->second.front().order < best->second.front().order) {
      best = it;
    }
  }
  return best;
}

bool EventOutbox::over_total() const {
  return waiting_ > limits_.waiting_total || waiting_bytes_ > limits_.waiting_bytes;
}

void EventOutbox::drop_front(ByName::iterator it) {
  waiting_bytes_ -= size_of(it->first, it->second.front().payload_json);
  it->second.pop_front();
  --waiting_;
  ++dropped_;
  if (it->second.empty()) waiting_by_name_.erase(it);
}

}  // namespace omra::webview
