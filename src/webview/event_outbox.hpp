// The events waiting for one window's page. The page takes them in batches, many events in
// order per script evaluation, so that a burst (a game's log files read at once, thousands of
// lines) arrives whole: at most `in_flight` evaluations are out at once, each with at most
// `batch_bytes` of names and payloads (an event larger than that goes alone), and the events
// behind them wait here. What waits is bounded by `waiting_bytes` of names and payloads
// together; past it the oldest waiting event of the name that holds the most bytes gives way
// (a stream that floods loses its own oldest events, never a quiet name's), and the event
// just queued always stays. A stream far below the bound loses nothing. Not thread-safe: the
// owner locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace omra::webview {

struct OutboxLimits {
  std::size_t in_flight = 8;
  std::size_t batch_bytes = std::size_t{256} << 10;
  // Stream events carry up to a mebibyte each: without a bound a gigabyte could wait for one
  // window.
  std::size_t waiting_bytes = std::size_t{16} << 20;
};

struct OutboxEvent {
  std::string name;
  std::string payload_json;
};

// What one evaluation delivers, oldest first.
struct OutboxBatch {
  std::vector<OutboxEvent> events;
  // The page generation the batch went out to; see `EventOutbox::restart`.
  std::uint64_t generation = 0;
};

class EventOutbox {
 public:
  explicit EventOutbox(OutboxLimits limits = {}) : limits_(limits) {}

  // Queues an event; answers how many older waiting events gave way for it. An event larger
  // than `waiting_bytes` by itself still waits, alone.
  std::size_t push(std::string name, std::string payload_json);

  // The oldest waiting events up to `batch_bytes` (at least one), now one evaluation in
  // flight; none while `in_flight` are out or nothing waits.
  std::optional<OutboxBatch> next_batch();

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
  struct OfOneName {
    std::deque<Waiting> events;
    std::size_t bytes = 0;
  };
  using ByName = std::map<std::string, OfOneName, std::less<>>;

  ByName::iterator oldest();
  ByName::iterator most_bytes();
  bool over_bound() const;
  void remove_front(ByName::iterator it, std::size_t size);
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
