#include "webview/event_outbox.hpp"

#include <utility>

namespace omra::webview {

std::size_t EventOutbox::push(std::string name, std::string payload_json) {
  auto it = waiting_by_name_.find(name);
  if (it == waiting_by_name_.end())
    it = waiting_by_name_.emplace(std::move(name), ByName::mapped_type{}).first;
  it->second.push_back(Waiting{next_order_++, std::move(payload_json)});
  ++waiting_;
  if (it->second.size() > limits_.waiting_per_event) {
    drop_front(it);
    return 1;
  }
  if (waiting_ > limits_.waiting_total) {
    drop_front(oldest());
    return 1;
  }
  return 0;
}

std::optional<OutboxEvent> EventOutbox::next() {
  if (in_flight_ >= limits_.in_flight || waiting_ == 0) return std::nullopt;
  auto it = oldest();
  OutboxEvent event{it->first, std::move(it->second.front().payload_json), generation_};
  it->second.pop_front();
  --waiting_;
  if (it->second.empty()) waiting_by_name_.erase(it);
  ++in_flight_;
  return event;
}

void EventOutbox::finished(std::uint64_t generation) {
  if (generation == generation_ && in_flight_ > 0) --in_flight_;
}

void EventOutbox::restart() {
  ++generation_;
  in_flight_ = 0;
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

void EventOutbox::drop_front(ByName::iterator it) {
  it->second.pop_front();
  --waiting_;
  ++dropped_;
  if (it->second.empty()) waiting_by_name_.erase(it);
}

}  // namespace omra::webview
