// One relayed connection: the upstream's name lookup and connect, the TLS handshake over it,
// then the bytes copied both ways until both have ended.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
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
};

// Carries `client` to the route's upstream until both directions have ended; nothing on a
// clean end, else the stage that failed. `client` is left open to the caller.
asio::awaitable<std::optional<RelayFailure>> relay_connection(asio::ip::tcp::socket& client,
                                                              PipeSettings settings);

}  // namespace omra::net
