// A minimal HTTP/1.1 file host on 127.0.0.1 for the benchmarks: every GET is answered with
// the one file it serves (200, Content-Length, the bytes through sendfile), then the
// connection is closed. One connection at a time, which is all a download benchmark needs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace omra::bench {

// Hosts one file for one client at a time from a background thread. The constructor binds, listens
// and then starts `serve`, which accepts a connection, lets `answer` read the request head and
// write the reply, and closes the connection. The requested path is never examined, so any path
// given to `url` leads to the same file. The destructor ends the thread and waits for it.
class LoopbackFileServer {
 public:
  explicit LoopbackFileServer(std::filesystem::path file) : file_(std::move(file)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; `getsockname` below reads the choice back for
    // `url`.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses `listener_` as soon as it runs.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackFileServer() {
    // Set before the shutdown, which wakes a blocked `accept4` with an error so that `serve`
    // returns and the join can finish.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  LoopbackFileServer(const LoopbackFileServer&) = delete;
  LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    while (!stopping_) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        return;
      }
      answer(c);
      ::close(c);
    }
  }

  void answer(int c) {
    std::string head;
    char buf[4096];
    // The search covers everything received so far, so a blank line split across two reads is
    // still found.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    // Opened anew for each request, so the size sent is the file's present one.
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      static const char missing[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      (void)!::send(c, missing, sizeof missing - 1, MSG_NOSIGNAL);
      if (fd >= 0) ::close(fd);
      return;
    }
    std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(st.st_size) + "\r\n\r\n";
    if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) {
      ::close(fd);
      return;
    }
    off_t offset = 0;
    while (offset < st.st_size) {
      // `sendfile` advances `offset` itself: if 4,096 of 10,000 bytes go out, the next call asks
      // for 5,904.
      ssize_t n = ::sendfile(c, fd, &offset, static_cast<std::size_t>(st.st_size - offset));
      if (n <= 0 && errno != EINTR) break;
    }
    ::close(fd);
  }

  std::filesystem::path file_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace omra::bench
