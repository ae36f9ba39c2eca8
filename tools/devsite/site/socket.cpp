/*
 * Puts one set of socket calls over Winsock and the Linux API, so that callers need no platform
 * branches. Failures come back as return values, with the reason in last_socket_error, which the
 * small predicates such as would_block classify; only starting Winsock and building a Wakeup
 * throw. open_socket starts the library itself, so the other calls can rely on it once they have a
 * socket. Sockets made here are kept from child processes, and addresses are limited to loopback.
 * Wakeup builds on these calls to give polling threads something that turns readable on demand.
 */
#include "site/socket.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/system_error_text.hpp"

namespace omra::site {

namespace {

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

#ifdef _WIN32
// Sockets are kernel handles there: without this a program started meanwhile would hold the
// connection open.
void keep_from_children(Socket socket) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

bool set_mode(Socket socket, bool nonblocking) {
  u_long mode = nonblocking ? 1 : 0;
  // The header spells the request as an unsigned constant that the call takes as a long.
  return ::ioctlsocket(socket, static_cast<long>(FIONBIO), &mode) == 0;
}

// Winsock takes lengths as int. A larger buffer is handled in part, which callers must expect
// anyway, since send and recv may move fewer bytes than asked.
int length_of(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }
#endif

}  // namespace

void start_sockets() {
#ifdef _WIN32
  // Threads that arrive together wait for the first to finish. If the start throws, the flag stays
  // unset and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
      throw std::runtime_error("sockets: Winsock does not start");
  });
#endif
}

Socket open_socket(SocketKind kind) {
  start_sockets();
  const int type = kind == SocketKind::stream ? SOCK_STREAM : SOCK_DGRAM;
#ifdef _WIN32
  Socket socket =
      ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    // Systems before the flag: the same socket, made uninheritable afterwards.
    socket = ::WSASocketW(AF_INET, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (socket != INVALID_SOCKET) keep_from_children(socket);
  }
  return socket;
#else
  // Set in the creating call itself, so a program started by another thread cannot inherit the
  // socket in between.
  return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
#endif
}

void close_socket(Socket socket) {
  if (socket == invalid_socket) return;
#ifdef _WIN32
  ::closesocket(socket);
#else
  ::close(socket);
#endif
}

// Read it right after the failed call: another socket or system call, even closing the socket, may
// replace the value.
int last_socket_error() {
#ifdef _WIN32
  return ::WSAGetLastError();
#else
  return errno;
#endif
}

std::string socket_error_text(int error) {
#ifdef _WIN32
  return platform::system_error_text(std::error_code(error, std::system_category()));
#else
  return std::strerror(error);
#endif
}

bool would_block(int error) {
#ifdef _WIN32
  return error == WSAEWOULDBLOCK;
#else
  // POSIX allows the two names to have different values, so both are tested.
  return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

bool address_in_use(int error) {
#ifdef _WIN32
  return error == WSAEADDRINUSE;
#else
  return error == EADDRINUSE;
#endif
}

bool interrupted(int error) {
#ifdef _WIN32
  return error == WSAEINTR;
#else
  return error == EINTR;
#endif
}

int poll_sockets(pollfd* entries, std::size_t count, int timeout_ms) {
  if (timeout_ms < 0) timeout_ms = -1;
#ifdef _WIN32
  return ::WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
#else
  return ::poll(entries, static_cast<nfds_t>(count), timeout_ms);
#endif
}

bool set_nonblocking(Socket socket) {
#ifdef _WIN32
  return set_mode(socket, true);
#else
  // The present flags are read first so that setting the mode keeps the others.
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

bool set_no_delay(Socket socket) {
  int on = 1;
#ifdef _WIN32
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
#else
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
#endif
}

// With a linger time of zero, closing discards unsent data and resets the connection instead of
// ending it in the normal way.
bool set_reset_on_close(Socket socket) {
  linger reset{};
  reset.l_onoff = 1;
  reset.l_linger = 0;
#ifdef _WIN32
  return ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                      sizeof reset) == 0;
#else
  return ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
#endif
}

// True only when the Linux send queue holds no byte the peer has yet to acknowledge. False can
// also mean "not known": the query failed, or the system is Windows.
bool sent_all_acknowledged(Socket socket) {
#ifdef _WIN32
  (void)socket;
  return false;
#else
  int unacknowledged = 0;
  return ::ioctl(socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
#endif
}

bool bind_loopback(Socket socket, std::uint16_t port) {
  const sockaddr_in address = loopback_address(port);
  return ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool connect_loopback(Socket socket, std::uint16_t port) {
  const sockaddr_in address = loopback_address(port);
  return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Returns 0 on failure, which cannot be mistaken for a result, since a bound TCP or UDP socket has
// a non-zero port. This is how a caller that bound port 0 learns which one it got.
std::uint16_t local_port(Socket socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

Socket accept_connection(Socket listener, bool nonblocking) {
#ifdef _WIN32
  Socket socket = ::accept(listener, nullptr, nullptr);
  if (socket == INVALID_SOCKET) return socket;
  keep_from_children(socket);
  // An accepted socket takes the listener's mode; say which one is wanted all the same.
  set_mode(socket, nonblocking);
  return socket;
#else
  // On Linux an accepted socket does not take over the listener's non-blocking mode, so it is
  // asked for here, in the same call.
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
#endif
}

std::ptrdiff_t send_some(Socket socket, std::string_view bytes) {
#ifdef _WIN32
  // Windows has no SIGPIPE: a write to a peer that has gone only fails.
  return ::send(socket, bytes.data(), length_of(bytes.size()), 0);
#else
  // Without the flag, writing to a peer that has gone would raise SIGPIPE, which by default ends
  // the process; now it fails with an error.
  return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
}

std::ptrdiff_t receive_some(Socket socket, char* buffer, std::size_t size) {
#ifdef _WIN32
  return ::recv(socket, buffer, length_of(size), 0);
#else
  return ::recv(socket, buffer, size, 0);
#endif
}

std::ptrdiff_t peek_some(Socket socket, char* buffer, std::size_t size) {
#ifdef _WIN32
  // No flag says "do not wait" there; a blocking socket waits only when nothing is ready.
  pollfd entry{socket, POLLIN, 0};
  // Reports "nothing there" just as the Linux branch does, as -1 with an error that would_block
  // accepts.
  if (::WSAPoll(&entry, 1, 0) == 0) {
    ::WSASetLastError(WSAEWOULDBLOCK);
    return -1;
  }
  return ::recv(socket, buffer, length_of(size), MSG_PEEK);
#else
  return ::recv(socket, buffer, size, MSG_PEEK | MSG_DONTWAIT);
#endif
}

void shutdown_sending(Socket socket) {
#ifdef _WIN32
  ::shutdown(socket, SD_SEND);
#else
  ::shutdown(socket, SHUT_WR);
#endif
}

void shutdown_both(Socket socket) {
#ifdef _WIN32
  ::shutdown(socket, SD_BOTH);
#else
  ::shutdown(socket, SHUT_RDWR);
#endif
}

int openssl_fd(Socket socket) {
#ifdef _WIN32
  return static_cast<int>(socket);
#else
  return socket;
#endif
}

// Connects a datagram socket to its own address, so that what it sends arrives at itself and makes
// it readable. Being a real socket, it can sit in the same poll as the connections on Windows too,
// where WSAPoll takes nothing else.
Wakeup::Wakeup() {
  socket_ = open_socket(SocketKind::datagram);
  if (socket_ == invalid_socket || !bind_loopback(socket_, 0) ||
      !connect_loopback(socket_, local_port(socket_)) || !set_nonblocking(socket_)) {
    // Taken before the close, which could overwrite the error.
    const std::string cause = socket_error_text(last_socket_error());
    close_socket(socket_);
    throw std::runtime_error("wake-up socket: " + cause);
  }
}

Wakeup::~Wakeup() { close_socket(socket_); }

// One byte is enough to wake every poller: while it stays unread the socket remains readable, also
// for polls that begin later. The result is not looked at; if the buffer is full, the socket is
// readable already.
void Wakeup::signal() { [[maybe_unused]] auto sent = send_some(socket_, std::string_view("!", 1)); }

}  // namespace omra::site
