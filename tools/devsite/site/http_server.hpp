// A raw HTTP/1.1 server on 127.0.0.1, on a port the system picks or a fixed one. The tests run
// it inside their own process; the development site serves its hosts with it.
//
// It records every request byte for byte (unless told not to) and answers each one from a
// handler or from a queue of canned answers. An answer can be ordinary, delayed, stalled, cut off
// in the middle of its body, sent slowly in pieces, endless, or an event stream that writes events
// over time. One thread accepts, one thread serves each connection (keep-alive: several requests
// may arrive on one connection). The destructor stops every thread, also those that stall. Threads
// of finished connections are joined as new ones arrive, so a long-running server does not gather
// them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "site/socket_handle.hpp"

namespace omra::site {

struct Request {
  // Everything the client sent for this request: request line, headers, blank line, body.
  std::string raw;
  std::string method;
  // The request target as sent: path and query.
  std::string target;
  // In the order and letter case they arrived.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Counts accepted connections from 0; requests on one kept-alive connection share it.
  int connection = 0;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

struct Response {
  enum class Shape {
    whole,  // head and body at once
    stall,  // read the request, never answer (until the client leaves or the server stops)
    stall_after_head,  // send the head, then nothing more
    cut_body,          // announce the whole body's length, send `cut_after` bytes of it, close
    slow,              // the body in pieces of `piece_size` bytes, `piece_interval` apart
    endless,           // `body` sent again and again until the client leaves
    events,            // an event stream: each of `events` written `piece_interval` apart
  };

  Shape shape = Shape::whole;
  int status = 200;
  // Empty: the standard phrase for common codes.
  std::string reason;
  // Written in this order, right after the status line; the server adds only the framing
  // header (Content-Length or Transfer-Encoding) and "Connection: close" when it will close.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  enum class Framing {
    content_length,  // "Content-Length" added (the whole body's length)
    chunked,         // "Transfer-Encoding: chunked" added; each piece sent as one chunk
    close,           // nothing added; the body ends when the server closes the connection
  };
  // `endless` and `events` answers use `close` unless `chunked` is asked for.
  Framing framing = Framing::content_length;
  // Close the connection after this answer even when the framing would allow keep-alive.
  bool close_after = false;

  std::chrono::milliseconds delay{0};           // before anything is written
  std::size_t cut_after = 0;                    // `cut_body`
  std::size_t piece_size = 1;                   // `slow`
  std::chrono::milliseconds piece_interval{0};  // `slow`, `endless`, `events`
  std::vector<std::string> events;              // `Shape::events`: written as they stand
  // `Shape::events`: after the last event, keep the connection open (until the client leaves
  // or the server stops) instead of ending the body.
  bool hold_open = true;
  // `Shape::events`: after the listed ones, events written as the owner produces them. Asked
  // every 20 ms for the next one (nothing: none yet) until the client leaves or the server
  // stops; `hold_open` then does not matter.
  std::function<std::optional<std::string>()> live_events;

  static Response text(int status, std::string body);
};

class HttpServer {
 public:
  using Handler = std::function<Response(const Request&)>;

  struct Options {
    // 0: a port the system picks.
    std::uint16_t port = 0;
    // Keep every request for `requests()`; a long-running server turns it off.
    bool record = true;
  };

  HttpServer();
  // Throws std::runtime_error when the port cannot be taken.
  explicit HttpServer(Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by `path_and_query`.
  std::string url(std::string_view path_and_query = "/") const;

  // Answers every later request through `handler` (the queue is then ignored).
  void set_handler(Handler handler);
  // Canned answers, used in order; without a handler and with an empty queue the server
  // answers 500 "no canned response".
  void enqueue(Response response);

  std::vector<Request> requests() const;
  std::size_t request_count() const;
  int connections_accepted() const;
  // Connections the server has finished with, whichever side ended them.
  int connections_closed() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_closed(int count, std::chrono::milliseconds timeout) const;

  // Ends every connection and thread; the destructor calls it.
  void stop();

 private:
  void accept_loop();
  void serve(Socket socket, int connection);
  Response next_response(const Request& request);
  void note_closed();

  Socket listener_ = invalid_socket;
  // Wakes every poll of the acceptor and the connections at `stop()`.
  Wakeup stop_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Handler handler_;
  std::deque<Response> queue_;
  std::vector<Request> requests_;
  int accepted_ = 0;
  int closed_ = 0;
  bool stopped_ = false;

  bool record_ = true;
  std::thread acceptor_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};

}  // namespace omra::site
