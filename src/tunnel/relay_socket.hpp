// The operating system's side of the tunnel's sockets, the same on every system to the relay:
// listeners and connections that a child process never inherits, and the accept with the
// addresses of both ends.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "tunnel/tls_relay.hpp"

namespace omra::tunnel::relay_socket {

using asio::ip::tcp;

// Awaits an operation and hands its error back as a value rather than throwing it.
inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// An IPv4 address literal in host byte order.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);

struct Listener {
  std::unique_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;  // the port bound, also when 0 was asked for
};

// A listening socket on `address`:`port`, non-blocking. On Linux the address can be taken
// again at once after a listener closed; Windows gets no such reuse, since there it would let
// a second program bind the same port.
std::expected<Listener, std::error_code> open_listener(asio::io_context& io, std::uint32_t address,
                                                       std::uint16_t port);

struct Accepted {
  enum class End {
    connection,  // `socket` and `peer` hold it
    failed,      // `failure` says why; the listener still listens
    again,       // nothing was waiting after all
    stopped,     // the listener was closed
  };
  End end = End::failed;
  std::optional<tcp::socket> socket;
  RelayPeer peer;
  std::string failure;
};

// Waits for the next connection on the listener and takes it as a socket of `context`, which
// may be another context than the listener's (on Windows a socket stays with the completion
// port it was first bound to, so it is made there from the start).
asio::awaitable<Accepted> accept_next(tcp::acceptor& listener, asio::io_context& context);

// What one send or receive on a non-blocking socket did.
struct Moved {
  // Bytes the system took or gave; a receive of none, without `would_block` or `error`: the
  // peer ended.
  std::size_t size = 0;
  bool would_block = false;  // nothing more for now
  std::error_code error;     // the call failed
};

// One send on a non-blocking connected socket that never raises SIGPIPE, on the socket itself
// rather than through its Asio object, which may meanwhile wait for it to become readable.
Moved send_now(tcp::socket::native_handle_type socket, const unsigned char* data, std::size_t size);

// One receive on a non-blocking connected socket, on the socket itself: its system state alone
// says whether it would block.
Moved receive_now(tcp::socket::native_handle_type socket, unsigned char* data, std::size_t size);

// During the handshake the TLS layer sends on the upstream socket itself, without the flag
// that keeps a send to a peer that has gone from raising SIGPIPE: on the calling thread such a
// send only fails from then on. Nothing to do on Windows, which has no such signal.
void quiet_broken_pipes();

// Whether the peer has acknowledged everything sent on the socket. Windows does not say
// cheaply: there it is taken as true at once.
bool everything_acknowledged(tcp::socket::native_handle_type socket);

// Closes the socket with a reset rather than an orderly end, so that its peer cannot take the
// end for a clean one. Unacknowledged bytes are dropped with it: wait for
// `everything_acknowledged` first.
void close_with_reset(tcp::socket& socket);

// Opens `socket` for the endpoint's protocol, non-blocking; the reason when it cannot.
std::expected<void, std::string> open_for(tcp::socket& socket, const tcp::endpoint& target);

}  // namespace omra::tunnel::relay_socket
