// One relayed connection: the upstream's name lookup and connect, the TLS handshake over it,
// then the bytes copied both ways until both have ended. The connection lives wholly on the
// thread of its client socket's context (relay_connection.cpp says how).
#pragma once

#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "tunnel/buffer_pool.hpp"
#include "tunnel/name_lookup.hpp"
#include "tunnel/tls_client_config.hpp"
#include "tunnel/tls_relay.hpp"

namespace omra::tunnel {

struct ConnectionSettings {
  const RelayRoute& route;
  const TlsClientConfig& tls;
  // Over the lookup, the connect and the handshake together.
  std::chrono::milliseconds connect_timeout;
  // How long a client whose connection ends with a failure may take nothing of the last
  // bytes before its reset.
  std::chrono::milliseconds last_bytes_wait;
  // The copy buffers, of the thread that runs the client socket's context.
  BufferPool& buffers;
  // Set once the relay is being torn down: a connection that ends then is not reported.
  const std::atomic<bool>& stopping;
  RelayLookups& lookups;
};

// Runs once per connection, after both sockets are closed: nothing on a clean end, else the
// stage that failed.
using RelayEnded = std::function<void(const std::optional<RelayFailure>&)>;

// Carries `client` to the route's upstream until both directions have ended, on the thread
// that runs `client`'s context, which alone then uses the connection. `settings`' references
// must outlive that context's thread. A connection that the context's shutdown ends (the
// relay stopping) does not run `ended`; it destroys it all the same.
void start_relay_connection(asio::ip::tcp::socket client, ConnectionSettings settings,
                            RelayEnded ended);

}  // namespace omra::tunnel
