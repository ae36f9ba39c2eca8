// The few socket calls the loopback servers and their tests make, in one form for Linux and
// Windows: the handle type, closing, polling, the last error and its text, non-blocking mode,
// sending that never raises SIGPIPE, and a wake-up that a poll loop can wait on beside its
// sockets. The system's own socket header comes with it, for the address types.
#pragma once

#ifdef _WIN32
// Without wincrypt.h, whose macros take OpenSSL's type names (X509_NAME and others).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#define OMRA_SITE_SOCKET_LEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#ifdef OMRA_SITE_SOCKET_LEAN
#undef WIN32_LEAN_AND_MEAN
#undef OMRA_SITE_SOCKET_LEAN
#endif
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "site/socket_handle.hpp"

namespace omra::site {

#ifdef _WIN32
static_assert(std::is_same_v<Socket, SOCKET> && invalid_socket == INVALID_SOCKET);
#endif

// Starts Winsock once for the whole process (nothing elsewhere). Every call below that makes
// a socket does it first; code that makes sockets on its own calls it before.
void start_sockets();

enum class SocketKind { stream, datagram };

// An IPv4 socket that no child program inherits; invalid_socket on failure (last_socket_error).
Socket open_socket(SocketKind kind = SocketKind::stream);
// Nothing for invalid_socket.
void close_socket(Socket socket);

// The error of the last failed socket call on this thread, and its display text.
int last_socket_error();
std::string socket_error_text(int error);
// The call would have had to wait (a non-blocking socket), or a signal cut it short.
bool would_block(int error);
bool address_in_use(int error);
bool interrupted(int error);

// As poll(): the number of ready entries, 0 when the time ran out, -1 on failure. A negative
// `timeout_ms` waits without end. On Windows only POLLIN and POLLOUT may be asked for.
int poll_sockets(pollfd* entries, std::size_t count, int timeout_ms);

bool set_nonblocking(Socket socket);
bool set_no_delay(Socket socket);
// Its close sends a reset and drops what is still unsent.
bool set_reset_on_close(Socket socket);
// Whether the peer's system has acknowledged every byte sent on the socket; always false on
// Windows, which does not say so cheaply.
bool sent_all_acknowledged(Socket socket);

// Binds to 127.0.0.1:`port` (0: a port the system picks).
bool bind_loopback(Socket socket, std::uint16_t port);
bool connect_loopback(Socket socket, std::uint16_t port);
// The port the socket is bound to; 0 when it has none.
std::uint16_t local_port(Socket socket);
// A waiting connection, not inherited by child programs; invalid_socket when none could be
// taken.
Socket accept_connection(Socket listener, bool nonblocking);

// As send() and recv(): the bytes moved, 0 at the peer's end (receiving), -1 on failure. A
// peer that has gone makes sending fail instead of ending the process.
std::ptrdiff_t send_some(Socket socket, std::string_view bytes);
std::ptrdiff_t receive_some(Socket socket, char* buffer, std::size_t size);
// Looks at what is waiting without taking it and without waiting.
std::ptrdiff_t peek_some(Socket socket, char* buffer, std::size_t size);

void shutdown_sending(Socket socket);
void shutdown_both(Socket socket);

// OpenSSL's SSL_set_fd takes a Windows socket as an int; that narrowing is its documented form
// (socket handles fit in 32 bits) and is made here only.
int openssl_fd(Socket socket);

}  // namespace omra::site
