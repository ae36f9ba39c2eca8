// The socket handle type and the wake-up socket, without the system's socket headers, for the
// servers' own headers; the calls on them are in site/socket.hpp.
#pragma once

#include <cstdint>

namespace omra::site {

#ifdef _WIN32
// SOCKET itself (a pointer-sized unsigned handle), which site/socket.hpp checks.
using Socket = std::uintptr_t;
inline constexpr Socket invalid_socket = ~Socket{0};
#else
using Socket = int;
inline constexpr Socket invalid_socket = -1;
#endif

// Wakes every poll that waits on `socket()`: a UDP socket on 127.0.0.1 connected to itself,
// since Windows cannot poll a pipe. `signal` sends it a datagram that nobody reads, so it stays
// readable from then on.
class Wakeup {
 public:
  // Throws std::runtime_error when the socket cannot be made.
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  Socket socket() const { return socket_; }
  void signal();

 private:
  Socket socket_ = invalid_socket;
};

}  // namespace omra::site
