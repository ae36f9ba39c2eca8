#include "tunnel/relay_thread.hpp"

namespace omra::tunnel {

void run_relay_context(asio::io_context& io, std::chrono::microseconds idle_poll) {
  using Clock = std::chrono::steady_clock;
  bool looking = false;
  while (!io.stopped()) {
    if (looking) {
      // Runs what is ready, the sockets asked without waiting, until something was run or the
      // window has passed.
      looking = false;
      const Clock::time_point until = Clock::now() + idle_poll;
      do {
        if (io.poll() > 0) {
          looking = true;
          break;
        }
      } while (!io.stopped() && Clock::now() < until);
      if (looking) continue;
    }
    const Clock::time_point idle_since = Clock::now();
    if (io.run_one() == 0) return;
    looking = idle_poll.count() > 0 && Clock::now() - idle_since <= idle_poll;
  }
}

}  // namespace omra::tunnel
