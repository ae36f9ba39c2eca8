// The demo game client that the demo bundle installs as system/l2.exe. Started by Play from
// the game folder, it connects to the login port 127.0.0.1:2106 (which the launcher's tunnel
// carries to the site over TLS), prints what the server sends, sends one line and prints its
// echo, and writes its progress to system/L2.log as the real client does (UTF-16LE, CR LF),
// where the launcher's log relay reads it. It stays open until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t stop_requested = 0;

void on_stop(int) { stop_requested = 1; }

void log_line(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  std::string bytes;
  for (char c : text + "\r\n") {
    // The lines are ASCII; each byte is one UTF-16 code unit.
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  if (FILE* log = std::fopen("system/L2.log", "ab")) {
    std::fwrite(bytes.data(), 1, bytes.size(), log);
    std::fclose(log);
  }
}

int connect_login_port() {
  for (int attempt = 0; attempt < 50 && !stop_requested; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(2106);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return -1;
}

// What arrives within `timeout_ms`, up to the first line feed or the connection's end.
std::string read_line(int fd, int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!stop_requested) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) break;
    if (c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

int main() {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  log_line("Omra demo client started");
  int fd = connect_login_port();
  if (fd < 0) {
    log_line("cannot connect to 127.0.0.1:2106: the launcher's tunnel is not listening");
  } else {
    log_line("connected to 127.0.0.1:2106");
    std::string banner = read_line(fd, 5000);
    log_line(banner.empty() ? "no answer from the login server" : "server: " + banner);
    const std::string hello = "hello from the demo client\n";
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(hello.size())) {
      std::string echo = read_line(fd, 5000);
      log_line(echo == "hello from the demo client" ? "echo through the tunnel: " + echo
                                                    : "no echo from the login server");
    }
  }
  log_line("running; end it with SIGTERM");
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (fd >= 0) ::close(fd);
  log_line("Omra demo client stopped");
  return 0;
}
