// One relayed connection: the upstream's name lookup and connect, the TLS handshake over it,
// then the bytes copied both ways until both have ended.
//
// The copying is split over two threads, so that reading from one socket and writing to the
// other go on at the same time: the client side (a context of its own) owns the client socket,
// the TLS side (the upstream's context) owns the upstream socket, the lookup, the deadline and
// the TLS session's setup. Each direction hands its bytes over through a small ring of large
// buffers (`RelayLane`), and a side wakes the other only when that one sleeps. Upload: the
// client side reads, the TLS side encrypts and sends. Download: the TLS side receives the
// upstream's bytes as they come, the client side decrypts and sends them, so that neither
// thread does both halves of the heavier direction. A small piece from the client with
// nothing queued before it is encrypted and sent by the client side itself, under the lock
// that every use of the session takes, so that it waits for no other thread.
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

// Carries `client` (a socket of the client side's context, whose one thread alone uses it) to
// the route's upstream, opened on `tls_io`, until both directions have ended. `settings`'
// references must outlive both contexts' threads. A connection that the contexts' shutdown
// ends (the relay stopping) does not run `ended`; it destroys it all the same.
void start_relay_connection(asio::io_context& tls_io, asio::ip::tcp::socket client,
                            PipeSettings settings, RelayEnded ended);

}  // namespace omra::net
