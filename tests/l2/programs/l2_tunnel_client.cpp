// Stands in for the game client when the tunnel's owner check looks at the connecting
// process: the tests copy this program under the names they want the check to see.
//
//   l2_tunnel_client PORT MESSAGE
// Connects to 127.0.0.1:PORT, sends MESSAGE, ends its sending and prints what comes back
// until the tunnel ends the connection. Exit status: 0 the peer ended cleanly, 2 reset,
// 3 no end within ten seconds, 1 no connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  const char* message = argv[2];
  size_t left = std::strlen(message);
  while (left > 0) {
    ssize_t n = send(fd, message, left, MSG_NOSIGNAL);
    if (n <= 0) break;
    message += n;
    left -= static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return 3;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      fwrite(buffer, 1, static_cast<size_t>(n), stdout);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    fflush(stdout);
    return n == 0 ? 0 : 2;
  }
}
