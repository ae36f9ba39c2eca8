// The events waiting for one window's page. The page takes them one script evaluation at a
// time, and a stream may send far faster than a page can run them: at most `in_flight`
// evaluations are out at once, and the events behind them wait here, at most
// `waiting_per_event` of one event name, `waiting_total` in all and `waiting_bytes` of names
// and payloads together. Past a bound the oldest waiting event of the same name gives way (a
// stream that floods loses its own oldest events, never another name's); past a total the
// oldest of that name gives way while it has older ones, then the oldest waiting of all. A
// quiet stream stays far below every bound and loses nothing. Not thread-safe: the owner
// locks.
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
  // Stream events carry up to a mebibyte each: the count bounds alone would let a gigabyte
  // wait for one window.
  std::size_t waiting_bytes = std::size_t{16} << 20;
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

  // Queues an event; answers how many older waiting events gave way for it. An event larger
  // than `waiting_bytes` by itself still waits, alone.
  std::size_t push(std::string name, std::string payload_json);

  // The oldest waiting event, now counted in flight; none while `in_flight` are out or
  // nothing waits.
  std::optional<OutboxEvent> next();

  // One evaluation of the given generation has finished. One of an earlier generation is
  // no longer counted and changes nothing.
  void finished(std::uint64_t generation);

  // A new document: the evaluations still out belong to the old one, whose answers may
  // never come, and stop counting. The waiting events were sent to the old page, which no
  // longer listens, and the new one has not listened yet: they are dropped here. Answers
  // how many.
  std::size_t restart();

  std::size_t waiting() const { return waiting_; }
  std::size_t waiting_bytes() const { return waiting_bytes_; }
  std::size_t in_flight() const { return in_flight_; }
  // The events that gave way in `push` since the last call.
  std::uint64_t take_dropped();

 private:
  struct Waiting {
    std::uint64_t order;
    std::string payload_json;
  };
  using ByName = std::map<std::string, std::deque<Waiting>, std::less<>>;

  ByName::iterator oldest();
  bool over_total() const;
  void drop_front(ByName::iterator it);

  OutboxLimits limits_;
  ByName waiting_by_name_;
  std::size_t waiting_ = 0;
  std::size_t waiting_bytes_ = 0;
  std::size_t in_flight_ = 0;
  std::uint64_t next_order_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace omra::webview
