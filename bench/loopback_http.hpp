// A small keep-alive HTTP/1.1 server on 127.0.0.1 for the benchmarks (which build without the
// test support): one thread per connection, GET only, bodies from a table or from a generator
// that streams them in pieces, an optional delay before each answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace omra::bench {

// Answers GET requests over kept-alive connections, with an acceptor thread that gives each
// connection its own worker running `serve`. A worker looks the path up in the table filled by
// `put`, then asks the generator if there is one, and otherwise answers 404. The workers read the
// table and the generator without a lock, so both must be set before the first request arrives.
// `mutex_` guards only the lists of descriptors and workers, which the acceptor fills and
// `connections` and the destructor read.
class LoopbackHttp {
 public:
  // Writes the body of `path` piece by piece through `write`; false: 404.
  using Generator = std::function<bool(const std::string& path, std::uint64_t& length,
                                       const std::function<bool(std::string_view)>& write)>;

  LoopbackHttp() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 256);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttp() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    // The acceptor has been joined, so no further worker can appear. Holding the lock across the
    // joins cannot block them, since `serve` does not take it.
    std::lock_guard lock(mutex_);
    // Wakes workers blocked in `recv` on an idle connection; without it their joins would wait for
    // the client to hang up.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : workers_) t.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void put(const std::string& path, std::string body) { bodies_[path] = std::move(body); }
  void set_generator(Generator g) { generator_ = std::move(g); }
  void set_delay(std::chrono::milliseconds d) { delay_ = d; }
  // Connections accepted so far (a client that keeps its connections alive opens few).
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // An error during shutdown ends the loop; any other failed accept is simply tried again.
        if (stopping_) return;
        continue;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      // `send` may take only part of the data, so the view is trimmed by what went out.
      // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
      // the process.
      ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    std::string in;
    char buf[16384];
    for (;;) {
      std::size_t end;
      while ((end = in.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        in.append(buf, static_cast<std::size_t>(n));
      }
      std::string head = in.substr(0, end);
      // Removes the head and its four-byte terminator but keeps what follows, so a request that
      // arrived in the same read is handled on the next round.
      in.erase(0, end + 4);
      std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 2 characters from position
      // 4: "/a".
      std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      auto it = bodies_.find(path);
      bool ok = true;
      if (it != bodies_.end()) {
        ok =
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                             "\r\n\r\n") &&
            send_all(fd, it->second);
      } else if (generator_) {
        std::uint64_t length = 0;
        bool headed = false;
        // The head goes out with the first piece, so the generator must set `length` before it
        // first calls `write`. It may return false only if it has written nothing, because a 404
        // head is sent then.
        bool found = generator_(path, length, [&](std::string_view piece) {
          if (!headed) {
            headed = true;
            if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                                  "\r\n\r\n"))
              return false;
          }
          return send_all(fd, piece);
        });
        if (!found) ok = send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      } else {
        ok = send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      }
      if (!ok) {
        ::close(fd);
        return;
      }
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::map<std::string, std::string> bodies_;
  Generator generator_;
  std::chrono::milliseconds delay_{0};
  std::mutex mutex_;
  std::vector<int> fds_;
  // Finished workers stay in the list until destruction, which is why its size counts all
  // connections accepted so far.
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace omra::bench
