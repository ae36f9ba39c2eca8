// The events waiting for one window's page. The page takes them one script evaluation at a
// time, and a stream may send far faster than a page can run them: at most `in_flight`
// evaluations are out at once, and the events behind them wait here, at most
// `waiting_per_event` of one event name and `waiting_total` in all. Past a bound the oldest
// waiting event of the same name gives way (a stream that floods loses its own oldest
// events, never another name's); past the total the oldest waiting of all gives way. A quiet
// stream stays far below both bounds and loses nothing. Not thread-safe: the owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace omra::webview {

struct OutboxLimits {
  std::size_t in_flight = 8;
  std::size_t waiting_per_event = 256;
  std::size_t waiting_total = 1024;
};

struct OutboxEvent {
  std::string name;
  std::string payload_json;
  // The page generation the event went out to; see `EventOutbox::restart`.
  std::uint64_t generation = 0;
};

class EventOutbox {
 public:
  explicit EventOutbox(OutboxLimits limits = {}) : limits_(limits) {}

  // Queues an event; the number of older waiting events that gave way for it (0 or 1).
  std::size_t push(std::string name, std::string payload_json);

  // The oldest waiting event, now counted in flight; none while `in_flight` are out or
  // nothing waits.
  std::optional<OutboxEvent> next();

  // One evaluation of the given generation has finished. One of an earlier generation is
  // no longer counted and changes nothing.
  void finished(std::uint64_t generation);

  // A new document: the evaluations still out belong to the old one, whose answers may
  // never come; they stop counting. The waiting events stay.
  void restart();

  std::size_t waiting() const { return waiting_; }
  std::size_t in_flight() const { return in_flight_; }
  // The events that gave way since the last call.
  std::uint64_t take_dropped();

 private:
  struct Waiting {
    std::uint64_t order;
    std::string payload_json;
  };
  using ByName = std::map<std::string, std::deque<Waiting>, std::less<>>;

  ByName::iterator oldest();
  void drop_front(ByName::iterator it);

  OutboxLimits limits_;
  ByName waiting_by_name_;
  std::size_t waiting_ = 0;
  std::size_t in_flight_ = 0;
  std::uint64_t next_order_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace omra::webview
