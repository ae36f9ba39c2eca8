#include "site/loopback_listener.hpp"

#include <stdexcept>
#include <string>

#include "site/socket.hpp"

namespace omra::site {

void take_fixed_port_again(Socket socket) {
  int on = 1;
#ifdef _WIN32
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
#else
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
}

Socket listen_on_loopback(std::uint16_t port, std::uint16_t& bound, std::string_view who) {
  auto failure = [&](Socket socket) {
    const int error = last_socket_error();
    std::string cause = socket_error_text(error);
    // A fixed port that is taken is nearly always a site already running (the demo, or a
    // test run that did not end): say so, since the port number alone does not tell.
    if (port != 0 && address_in_use(error))
      cause +=
          " (another program listens on this port, e.g. a development site that is still "
          "running: stop it first)";
    close_socket(socket);
    return std::runtime_error(
        std::string(who) + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + cause);
  };
  Socket socket = open_socket();
  if (socket == invalid_socket) throw failure(socket);
  if (port != 0) take_fixed_port_again(socket);
  if (!bind_loopback(socket, port) || ::listen(socket, 64) != 0) throw failure(socket);
  bound = local_port(socket);
  if (bound == 0) throw failure(socket);
  return socket;
}

}  // namespace omra::site
