// How the relay's threads wait for work.
//
// A thread that sleeps until its next socket is ready costs each hop a wake-up, and on a
// virtual machine a wake-up of a thread whose processor has gone idle takes tens of
// microseconds: in a quick exchange of small messages that is most of the tunnel's added
// round trip. So a thread whose last work came soon after it had gone idle looks for the next
// without sleeping for a short while before it sleeps again. Work that comes at longer
// intervals (a game server across the internet, an idle connection) finds the thread asleep
// as before, and a thread that found nothing within the window goes to sleep and looks again
// only after work that came within the window of that: looking costs processor time only
// while work keeps coming that soon.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>

namespace omra::tunnel {

// Runs `io`'s handlers on the calling thread until `io` is stopped, looking for more work
// without sleeping for up to `idle_poll` after a handler that came within `idle_poll` of the
// thread's going idle (zero: it always sleeps). `io` must hold work (a work guard) so that it
// does not stop by itself; an exception from a handler leaves the call.
void run_relay_context(asio::io_context& io, std::chrono::microseconds idle_poll);

}  // namespace omra::tunnel
