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
#include <functional>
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
    connection,       // `socket` and `peer` hold it
    failed,           // `failure` says why; the listener still listens
    nothing_waiting,  // the listener was ready, but the connection had gone again
    stopped,          // the listener was closed
  };
  End end = End::failed;
  std::optional<tcp::socket> socket;
  RelayPeer peer;
  std::string failure;
};

// Picks the context that owns the next accepted connection.
using PickContext = std::function<asio::io_context&()>;

// Waits for the next connection on the listener and takes it as a socket of the context
// `pick` answers, which may be another context than the listener's. On Linux `pick` is asked
// once a connection is waiting; on Windows a socket stays with the completion port it was
// first bound to, so it is made there before the accept waits, and `pick` is asked then.
asio::awaitable<Accepted> accept_next(tcp::acceptor& listener, const PickContext& pick);

// What one send or receive on a non-blocking socket did.
struct Transfer {
  enum class Outcome {
    bytes,        // `size` bytes were taken or given
    would_block,  // nothing more for now
    peer_ended,   // a receive: the peer has ended its sending
    failed,       // `error` says why
  };
  Outcome outcome = Outcome::failed;
  std::size_t size = 0;
  std::error_code error;
};

// One send on a non-blocking connected socket that never raises SIGPIPE, on the socket itself
// rather than through its Asio object, which may meanwhile wait for it to become readable.
Transfer send_now(tcp::socket::native_handle_type socket, const unsigned char* data,
                  std::size_t size);

// One receive on a non-blocking connected socket, on the socket itself: its system state alone
// says whether it would block.
Transfer receive_now(tcp::socket::native_handle_type socket, unsigned char* data, std::size_t size);

// During the handshake the TLS layer sends on the upstream socket itself, without the flag
// that keeps a send to a peer that has gone from raising SIGPIPE: on the calling thread such a
// send only fails from then on. Nothing to do on Windows, which has no such signal.
void quiet_broken_pipes();

// How many of the bytes sent on the socket its peer has not acknowledged yet, `sent` being all
// the bytes ever sent on it; nothing when the system does not say. Linux counts them itself;
// Windows tells the bytes sent and those in flight (its TCP information), from which the
// acknowledged ones follow.
std::optional<std::uint64_t> unacknowledged_bytes(tcp::socket::native_handle_type socket,
                                                  std::uint64_t sent);

// Closes the socket with a reset rather than an orderly end, so that its peer cannot take the
// end for a clean one. Unacknowledged bytes are dropped with it: wait for
// `unacknowledged_bytes` to come to none first.
void close_with_reset(tcp::socket& socket);

// Opens `socket` for the endpoint's protocol, non-blocking; the reason when it cannot.
std::expected<void, std::string> open_for(tcp::socket& socket, const tcp::endpoint& target);

}  // namespace omra::tunnel::relay_socket
