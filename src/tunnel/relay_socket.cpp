#include "tunnel/relay_socket.hpp"

#ifdef _WIN32
// clang-format off
// The system headers build on one another: this order.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <asio/socket_base.hpp>
#include <cerrno>

#include "platform/file_io.hpp"

namespace omra::tunnel::relay_socket {

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

#ifdef _WIN32

namespace {

std::uint32_t v4_of(const tcp::endpoint& end) {
  return end.address().is_v4() ? end.address().to_v4().to_uint() : 0;
}

}  // namespace

// Windows sockets are made uninheritable by Asio itself.
std::expected<Listener, std::error_code> open_listener(asio::io_context& io, std::uint32_t address,
                                                       std::uint16_t port) {
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  asio::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4(address), port);
  acceptor->open(tcp::v4(), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(SOMAXCONN, ec);
  if (!ec) acceptor->non_blocking(true, ec);
  if (ec) return std::unexpected(std::error_code(ec.value(), std::system_category()));
  const std::uint16_t bound = acceptor->local_endpoint(ec).port();
  return Listener{std::move(acceptor), bound};
}

asio::awaitable<Accepted> accept_next(tcp::acceptor& listener, const PickContext& pick) {
  // Asio waits for readiness there with a zero-byte receive, which a listening socket
  // refuses ("not connected") every time: the accept itself is what waits.
  Accepted got;
  tcp::socket client(pick());
  tcp::endpoint peer_end;
  auto [ec] = co_await listener.async_accept(client, peer_end, use_tuple);
  if (ec == asio::error::operation_aborted) {
    got.end = Accepted::End::stopped;
  } else if (ec) {
    got.failure = ec.message();
  } else {
    asio::error_code local_error;
    const tcp::endpoint local_end = client.local_endpoint(local_error);
    got.peer = RelayPeer{v4_of(peer_end), peer_end.port(), v4_of(local_end), local_end.port()};
    got.socket.emplace(std::move(client));
    got.end = Accepted::End::connection;
  }
  co_return got;
}

void quiet_broken_pipes() {}

namespace {

int call_length(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1 << 30)); }

// What a send or receive that returned `n` did.
Transfer transfer_of(int n) {
  Transfer done;
  if (n > 0) {
    done.outcome = Transfer::Outcome::bytes;
    done.size = static_cast<std::size_t>(n);
  } else if (n == 0) {
    done.outcome = Transfer::Outcome::peer_ended;
  } else if (const int err = ::WSAGetLastError(); err == WSAEWOULDBLOCK) {
    done.outcome = Transfer::Outcome::would_block;
  } else {
    done.error = std::error_code(err, std::system_category());
  }
  return done;
}

}  // namespace

Transfer send_now(tcp::socket::native_handle_type socket, const unsigned char* data,
                  std::size_t size) {
  if (size == 0) return Transfer{Transfer::Outcome::bytes, 0, {}};
  return transfer_of(::send(socket, reinterpret_cast<const char*>(data), call_length(size), 0));
}

Transfer receive_now(tcp::socket::native_handle_type socket, unsigned char* data,
                     std::size_t size) {
  return transfer_of(::recv(socket, reinterpret_cast<char*>(data), call_length(size), 0));
}

std::expected<void, std::string> open_for(tcp::socket& socket, const tcp::endpoint& target) {
  asio::error_code ec;
  socket.open(target.protocol(), ec);
  // The TLS layer reads and writes the socket itself between the waits, so it must not block
  // there; Asio leaves its Windows sockets blocking.
  if (!ec) socket.non_blocking(true, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

namespace {

// Version 0 of the TCP information that SIO_TCP_INFO answers (Windows 10 1703 and later);
// the system's headers declare it and the code only for builds that require such a Windows.
struct TcpInfoV0 {
  int State;  // a TCPSTATE
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};
constexpr DWORD tcp_info_code = _WSAIORW(IOC_VENDOR, 39);

}  // namespace

std::optional<std::uint64_t> unacknowledged_bytes(tcp::socket::native_handle_type socket,
                                                  std::uint64_t sent) {
  DWORD version = 0;
  TcpInfoV0 info{};
  DWORD returned = 0;
  if (::WSAIoctl(socket, tcp_info_code, &version, sizeof version, &info, sizeof info, &returned,
                 nullptr, nullptr) != 0 ||
      returned < sizeof info)
    return std::nullopt;
  // The bytes sent on the wire less those still in flight have been acknowledged; what is not
  // on the wire yet waits in the socket's buffer.
  const std::uint64_t acknowledged =
      info.BytesOut >= info.BytesInFlight ? info.BytesOut - info.BytesInFlight : 0;
  return sent > acknowledged ? sent - acknowledged : 0;
}

#else

namespace {

std::string errno_message(int err) {
  return std::error_code(err, std::system_category()).message();
}

}  // namespace

// Made by hand rather than by the acceptor so that the descriptor is close-on-exec from its
// first moment: a game client started meanwhile must not inherit the port.
std::expected<Listener, std::error_code> open_listener(asio::io_context& io, std::uint32_t address,
                                                       std::uint16_t port) {
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  auto fail = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
  if (!listener) return fail();
  const int fd = listener.get();
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(address);
  bound.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(fd, SOMAXCONN) != 0)
    return fail();
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  auto acceptor = std::make_unique<tcp::acceptor>(io);
  asio::error_code ec;
  acceptor->assign(tcp::v4(), fd, ec);
  if (ec) return std::unexpected(std::error_code(ec.value(), std::system_category()));
  (void)listener.release();  // the acceptor's now
  return Listener{std::move(acceptor), ntohs(bound.sin_port)};
}

asio::awaitable<Accepted> accept_next(tcp::acceptor& listener, const PickContext& pick) {
  Accepted got;
  auto [ec] = co_await listener.async_wait(tcp::acceptor::wait_read, use_tuple);
  if (ec == asio::error::operation_aborted) {
    got.end = Accepted::End::stopped;
    co_return got;
  }
  if (ec) {
    got.failure = ec.message();
    co_return got;
  }
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  platform::UniqueFd fd(::accept4(listener.native_handle(), reinterpret_cast<sockaddr*>(&peer),
                                  &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      got.end = Accepted::End::nothing_waiting;
    else
      got.failure = errno_message(errno);
    co_return got;
  }
  tcp::socket client(pick());
  client.assign(tcp::v4(), fd.get(), ec);
  if (ec) {
    got.failure = ec.message();
    co_return got;
  }
  sockaddr_in local{};
  socklen_t local_length = sizeof local;
  ::getsockname(fd.release(), reinterpret_cast<sockaddr*>(&local), &local_length);
  got.peer = RelayPeer{ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port),
                       ntohl(local.sin_addr.s_addr), ntohs(local.sin_port)};
  got.socket.emplace(std::move(client));
  got.end = Accepted::End::connection;
  co_return got;
}

void quiet_broken_pipes() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
}

namespace {

// Runs `call` (a send or receive) again while a signal cuts it short; what it did.
template <class Call>
Transfer transfer_of(Call call) {
  for (;;) {
    Transfer done;
    const ssize_t n = call();
    if (n > 0) {
      done.outcome = Transfer::Outcome::bytes;
      done.size = static_cast<std::size_t>(n);
    } else if (n == 0) {
      done.outcome = Transfer::Outcome::peer_ended;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      done.outcome = Transfer::Outcome::would_block;
    } else {
      done.error = std::error_code(errno, std::system_category());
    }
    return done;
  }
}

}  // namespace

Transfer send_now(tcp::socket::native_handle_type socket, const unsigned char* data,
                  std::size_t size) {
  // A send of nothing answers 0, which is no end of the peer's.
  if (size == 0) return Transfer{Transfer::Outcome::bytes, 0, {}};
  return transfer_of([&] { return ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

Transfer receive_now(tcp::socket::native_handle_type socket, unsigned char* data,
                     std::size_t size) {
  return transfer_of([&] { return ::recv(socket, data, size, MSG_DONTWAIT); });
}

std::expected<void, std::string> open_for(tcp::socket& socket, const tcp::endpoint& target) {
  platform::UniqueFd fd(
      ::socket(target.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(errno_message(errno));
  asio::error_code ec;
  socket.assign(target.protocol(), fd.get(), ec);
  if (ec) return std::unexpected(ec.message());
  (void)fd.release();  // the socket's now
  return {};
}

std::optional<std::uint64_t> unacknowledged_bytes(tcp::socket::native_handle_type socket,
                                                  std::uint64_t) {
  int unacknowledged = 0;
  if (::ioctl(socket, SIOCOUTQ, &unacknowledged) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::max(unacknowledged, 0));
}

#endif

void close_with_reset(tcp::socket& socket) {
  asio::error_code ignored;
  // Windows sockets with operations still pending (a relay stopping) may otherwise outlive
  // their close.
  socket.cancel(ignored);
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace omra::tunnel::relay_socket
