// One direction of a relayed connection: a small ring of buffers handed from the side that
// reads the bytes to the side that writes them on, so that the next piece is read while the
// last one is still being written (on the relay's other thread).
//
// Each side runs on a thread of its own; the ring only keeps their counts and flags under a
// lock and says when the other side has to be woken: the consumer runs until the ring is empty
// and is woken by the `publish` that finds it idle; the producer stops when every buffer is in
// use and is woken by the `release` that leaves at least half of them free, so that a steady
// stream wakes it once per half ring rather than once per buffer.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace omra::net {

class RelayLane {
 public:
  struct Slot {
    std::vector<unsigned char> bytes;
    // Filled by the producer; `done` counts what the consumer has passed on.
    std::size_t size = 0;
    std::size_t done = 0;
  };

  RelayLane(std::size_t slots, std::size_t slot_size);

  // Producer side.
  // The buffer to fill next, emptied; null when all are in use: the producer then waits to be
  // started by the `release` that frees one.
  Slot* free_slot();
  // The slot from `free_slot` holds its bytes. True: the consumer is idle and must be started.
  bool publish();
  // Nothing more will come. True: the consumer is idle and must be started (to see the end).
  bool end_input();
  // Nothing is queued and the consumer is idle: the producer may pass a piece on itself, the
  // consumer cannot start meanwhile, since only a `publish` or `end_input` starts it.
  bool consumer_idle() const;

  // Consumer side.
  enum class Next {
    slot,   // `front` holds bytes to pass on
    idle,   // nothing to do; the consumer stops until a `publish` starts it again
    ended,  // the input has ended and everything was passed on
  };
  Next next(Slot*& front);
  // The front slot is passed on. True: the producer was waiting for a buffer and must be
  // started (once half of the buffers are free).
  bool release();

 private:
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::size_t head_ = 0;   // the front slot
  std::size_t count_ = 0;  // published and not yet released
  bool consumer_running_ = false;
  bool producer_waiting_ = false;
  bool input_ended_ = false;
};

}  // namespace omra::net
