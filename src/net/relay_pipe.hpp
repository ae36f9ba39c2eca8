// One relayed connection: the upstream's name lookup and connect, the TLS handshake over it,
// then the bytes copied both ways until both have ended.
//
// The copying is split over two strands of the relay's context, so that on its two threads
// reading from one socket and writing to the other go on at the same time: the client side
// owns the client socket (plain reads and writes), the TLS side owns the upstream socket and
// the TLS session (every TLS call on it, encryption and decryption included). Each direction
// hands its bytes over through a small ring of buffers (`RelayLane`). A small piece with an
// idle other side is passed on at once by the thread that read it, so a round trip of small
// messages costs no hand-over between threads.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "net/tls_client_config.hpp"
#include "net/tls_relay.hpp"

namespace omra::net {

struct PipeSettings {
  const RelayRoute& route;
  const TlsClientConfig& tls;
  // Over the lookup, the connect and the handshake together.
  std::chrono::milliseconds connect_timeout;
  // Per direction.
  std::size_t buffer_size;
  // Set once the relay is being torn down: a connection that ends then is not reported.
  const std::atomic<bool>& stopping;
};

// Runs once per connection, after both sockets are closed: nothing on a clean end, else the
// stage that failed.
using RelayEnded = std::function<void(const std::optional<RelayFailure>&)>;

// Carries `client`, a socket of `io`, to the route's upstream until both directions have
// ended. `settings`' references must outlive `io`'s threads. A connection that the context's
// destruction ends (the relay stopping) does not run `ended`; it destroys it all the same.
void start_relay_connection(asio::io_context& io, asio::ip::tcp::socket client,
                            PipeSettings settings, RelayEnded ended);

}  // namespace omra::net
