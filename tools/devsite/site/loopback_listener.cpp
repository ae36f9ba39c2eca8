#include "site/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace omra::site {

int listen_on_loopback(std::uint16_t port, std::uint16_t& bound, std::string_view who) {
  auto failure = [&](int fd) {
    const std::string cause = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return std::runtime_error(
        std::string(who) + ": cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + cause);
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw failure(-1);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (port != 0) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw failure(fd);
  bound = ntohs(address.sin_port);
  return fd;
}

}  // namespace omra::site
