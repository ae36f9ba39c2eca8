#include "site/http_server.hpp"

#include <charconv>
#include <stdexcept>

#include "net/http_error.hpp"
#include "site/loopback_listener.hpp"
#include "site/socket.hpp"
#include "text/ascii.hpp"

namespace omra::site {

namespace {

using Clock = std::chrono::steady_clock;

// One served connection: reads and writes that give up when the server stops or the client
// goes away, so no thread can stay blocked past `stop()`.
class Connection {
 public:
  // Keeps both handles without owning them: serve closes the client's socket, and the server's
  // wake-up socket outlives the connection threads. The client's socket must be non-blocking,
  // since the read and write loops run until a call reports that it would block.
  Connection(Socket socket, Socket stop) : socket_(socket), stop_(stop) {}

  // Appends what arrives to `buffer`; false when the client has gone or the server stops.
  // Once the socket is readable it takes everything already waiting (up to a cap) before it
  // polls again: under Wine every poll is a round trip to the wineserver, and one poll for
  // each small chunk made a large upload crawl while other programs kept that server busy.
  bool read_more(std::string& buffer) {
    // Checked after each append, so sixteen full chunks of 65536 bytes reach it exactly, and one
    // call adds at most 1048575 + 65536 bytes. Returning here lets the caller look for a complete
    // request and makes the next call poll the stop socket again.
    constexpr std::size_t most_at_once = 1024 * 1024;
    for (;;) {
      pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (poll_sockets(fds, 2, -1) < 0) {
        if (interrupted(last_socket_error())) continue;
        return false;
      }
      // Tested before any read, so a client that keeps sending cannot hold the thread after a
      // stop.
      if (fds[1].revents) return false;
      const std::size_t before = buffer.size();
      for (;;) {
        char chunk[65536];
        std::ptrdiff_t n = receive_some(socket_, chunk, sizeof chunk);
        if (n > 0) {
          buffer.append(chunk, static_cast<std::size_t>(n));
          if (buffer.size() - before < most_at_once) continue;
          return true;
        }
        // The end or an error after some bytes: hand those over; the next call sees it again.
        if (buffer.size() > before) return true;
        // Nothing was ready after all: leave the inner loop and poll again. A result of 0 is the
        // client's orderly end and falls through to false.
        if (n < 0 && retry(last_socket_error())) break;
        return false;
      }
    }
  }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      // Sends first and polls only when the socket takes nothing. A short send just moves the view
      // on, so the loop ends when the last byte has been handed to the system, not when the client
      // has received it.
      std::ptrdiff_t n = send_some(socket_, bytes);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && !retry(last_socket_error())) return false;
      pollfd fds[2] = {{socket_, POLLOUT, 0}, {stop_, POLLIN, 0}};
      if (poll_sockets(fds, 2, -1) < 0 && !interrupted(last_socket_error())) return false;
      if (fds[1].revents) return false;
      if (fds[0].revents & (POLLERR | POLLHUP)) return false;
    }
    return true;
  }

  // Waits `duration` (forever when nullopt); false when the server stops or the client
  // closes its side first. Bytes the client sends meanwhile are left unread.
  bool pause(std::optional<std::chrono::milliseconds> duration) {
    const auto deadline = duration ? Clock::now() + *duration : Clock::time_point::max();
    bool watch_client = true;
    for (;;) {
      int timeout = -1;
      if (duration) {
        // Worked out afresh each round, so an interrupted poll or arriving data does not lengthen
        // the wait. The cast drops fractions: with 0.7 ms left it gives 0 and the pause ends.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return true;
        timeout = static_cast<int>(left.count());
      }
      // The stop socket comes first here, so that passing a count of 1 leaves out the client and
      // still watches for the stop.
      pollfd fds[2] = {{stop_, POLLIN, 0}, {socket_, POLLIN, 0}};
      int rc = poll_sockets(fds, watch_client ? 2 : 1, timeout);
      if (rc < 0 && !interrupted(last_socket_error())) return false;
      if (fds[0].revents) return false;
      if (watch_client && fds[1].revents) {
        char byte;
        // Peeking tells a closed connection (0) from early data without consuming any: the byte
        // may belong to the next request, which read_more must still find. Left in the poll set,
        // such data would make every poll return at once and the loop spin.
        std::ptrdiff_t n = peek_some(socket_, &byte, 1);
        if (n == 0 || (n < 0 && !retry(last_socket_error()))) return false;
        watch_client = false;  // data waiting: stop polling for it, keep the timer
      }
    }
  }

 private:
  static bool retry(int error) { return would_block(error) || interrupted(error); }

  Socket socket_;
  Socket stop_;
};

struct ParsedHead {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Expects the head up to and including its blank line, as serve cuts it; without any line end,
// line_end + 2 would wrap around. A request line without a space leaves method and target empty,
// and a header line without a colon is dropped.
ParsedHead parse_head(std::string_view head) {
  ParsedHead parsed;
  auto line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  auto sp1 = request_line.find(' ');
  auto sp2 = request_line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 != std::string_view::npos) {
    parsed.method = std::string(request_line.substr(0, sp1));
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is 6 - 3 - 1 = 2 characters,
    // "/a". Without a second space sp2 is npos and substr takes the rest of the line.
    parsed.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  }
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string_view::npos || end == pos) break;
    std::string_view line = head.substr(pos, end - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      parsed.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(text::trim_ascii_blanks(line.substr(colon + 1))));
    }
    pos = end + 2;
  }
  return parsed;
}

// Frames one piece for chunked encoding: 26 bytes become "1a", a line end, the bytes and another
// line end. The 32 characters hold any size_t in hexadecimal, so the conversion cannot run out of
// room. Empty input gives "0\r\n\r\n", which ends the whole body.
std::string chunk(std::string_view bytes) {
  char size[32];
  auto [end, ec] = std::to_chars(size, size + sizeof size, bytes.size(), 16);
  std::string out(size, end);
  out += "\r\n";
  out += bytes;
  out += "\r\n";
  return out;
}

using Shape = Response::Shape;
using Framing = Response::Framing;

// Picks the framing that can really be sent. Endless and event bodies have no length to announce,
// so the default gives way to closing. Cut and stalled bodies always announce their full length,
// because that is how the client can tell that bytes are missing.
Framing effective_framing(const Response& r) {
  if ((r.shape == Shape::endless || r.shape == Shape::events) &&
      r.framing == Framing::content_length) {
    return Framing::close;
  }
  if (r.shape == Shape::cut_body || r.shape == Shape::stall_after_head)
    return Framing::content_length;
  return r.framing;
}

std::string response_head(const Response& r, Framing framing) {
  std::string reason = r.reason;
  if (reason.empty())
    reason = std::string(net::standard_reason_phrase(static_cast<std::uint16_t>(r.status)));
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason + "\r\n";
  // Copied as they stand, so a Content-Length set by the caller would go out twice under
  // content_length framing.
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  if (framing == Framing::content_length) {
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  } else if (framing == Framing::chunked) {
    head += "Transfer-Encoding: chunked\r\n";
  }
  if (r.close_after || framing == Framing::close) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// Writes one answer; true when the connection may carry the next request.
bool answer(Connection& c, const Response& r) {
  if (r.delay.count() > 0 && !c.pause(r.delay)) return false;
  if (r.shape == Shape::stall) {
    c.pause(std::nullopt);
    return false;
  }
  const Framing framing = effective_framing(r);
  auto framed = [framing](std::string_view bytes) {
    return framing == Framing::chunked ? chunk(bytes) : std::string(bytes);
  };
  // With close framing only the end of the connection marks the end of the body, so such a
  // connection cannot carry another request.
  const bool keep = !r.close_after && framing != Framing::close;
  if (!c.write(response_head(r, framing))) return false;

  switch (r.shape) {
    case Shape::whole:
      // An empty body is skipped because as a chunk it would already be the end mark, and the one
      // written after the switch would then be read as part of the next answer.
      if (!r.body.empty() && !c.write(framed(r.body))) return false;
      break;
    case Shape::stall_after_head:
      c.pause(std::nullopt);
      return false;
    case Shape::cut_body:
      // With a body of 10 bytes and cut_after 4, the head says 10, four bytes follow and the
      // connection closes. A cut_after beyond the body sends all of it and still closes.
      c.write(std::string_view(r.body).substr(0, r.cut_after));
      return false;
    case Shape::slow: {
      std::string_view rest = r.body;
      // A size of 0 would never shorten the rest, so the loop would not end.
      const std::size_t piece = r.piece_size == 0 ? 1 : r.piece_size;
      while (!rest.empty()) {
        if (!c.write(framed(rest.substr(0, piece)))) return false;
        // The last piece may be shorter, and remove_prefix must not go past the end: 5 bytes in
        // pieces of 2 go out as 2, 2 and 1, with no pause after the last.
        rest.remove_prefix(std::min(piece, rest.size()));
        if (!rest.empty() && !c.pause(r.piece_interval)) return false;
      }
      break;
    }
    case Shape::endless:
      for (;;) {
        // An empty body is replaced by one character, since a chunk of no bytes would end the
        // answer.
        if (!c.write(framed(r.body.empty() ? std::string_view("x") : r.body))) return false;
        if (!c.pause(r.piece_interval)) return false;
      }
    case Shape::events:
      for (const auto& event : r.events) {
        if (!c.pause(r.piece_interval)) return false;
        if (!c.write(framed(event))) return false;
      }
      if (r.live_events) {
        for (;;) {
          // Called on the connection's own thread and without mutex_ held. The 20 ms pause comes
          // only when there is no event, so waiting ones go out back to back.
          auto event = r.live_events();
          if (event) {
            if (!c.write(framed(*event))) return false;
          } else if (!c.pause(std::chrono::milliseconds(20))) {
            return false;
          }
        }
      }
      if (r.hold_open) {
        c.pause(std::nullopt);
        return false;
      }
      break;
    case Shape::stall:
      return false;
  }
  if (framing == Framing::chunked && !c.write("0\r\n\r\n")) return false;
  return keep;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (text::equals_ignoring_ascii_case(n, name)) return v;
  }
  return std::nullopt;
}

Response Response::text(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpServer::HttpServer() : HttpServer(Options{}) {}

HttpServer::HttpServer(Options options) : record_(options.record) {
  listener_ = listen_on_loopback(options.port, port_, "http server");
  // A client may vanish between the poll and the accept; a blocking accept would then wait for the
  // next one and miss the stop signal.
  set_nonblocking(listener_);
  // Started last, once the listener is ready and all members are initialised, because the new
  // thread uses them at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url(std::string_view path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
}

// A request that has already copied the earlier handler finishes with it. Setting an empty handler
// brings the queue back into use.
void HttpServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HttpServer::enqueue(Response response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

std::vector<Request> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

int HttpServer::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

int HttpServer::connections_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// Returns the condition's value at the time-out, and at once when enough have arrived. With
// recording off the list stays empty, so waiting for one or more lasts the full time.
bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool HttpServer::wait_for_closed(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return closed_ >= count; });
}

// Only the first call does the work. The acceptor is joined before the workers so that workers_
// can no longer change, and the listener is closed once nobody polls it. The mutex is released
// before joining, since the connection threads need it to finish.
void HttpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  stop_.signal();
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& worker : workers_) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  close_socket(listener_);
  listener_ = invalid_socket;
}

void HttpServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_.socket(), POLLIN, 0}};
    if (poll_sockets(fds, 2, -1) < 0) {
      if (interrupted(last_socket_error())) continue;
      return;
    }
    if (fds[1].revents) return;
    Socket socket = accept_connection(listener_, true);
    if (socket == invalid_socket) continue;
    // Heads and bodies go out in separate writes; without this they wait for delayed ACKs.
    set_no_delay(socket);
    int connection = 0;
    {
      std::lock_guard lock(mutex_);
      connection = accepted_++;
    }
    // Joins only threads that have set their flag as their last step, so the acceptor hardly
    // waits. No lock is needed: stop() touches workers_ only after joining this thread.
    std::erase_if(workers_, [](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([this, socket, connection, done] {
                                serve(socket, connection);
                                done->store(true);
                              }),
                              done});
  }
}

void HttpServer::note_closed() {
  {
    std::lock_guard lock(mutex_);
    ++closed_;
  }
  changed_.notify_all();
}

// Takes the next canned answer, in one order shared by all connections, or copies the handler and
// calls it outside the lock. The handler may therefore be slow or call the server's own methods,
// but several connection threads can be in it at once, so it must protect its own state.
Response HttpServer::next_response(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!handler_ && !queue_.empty()) {
      Response r = std::move(queue_.front());
      queue_.pop_front();
      return r;
    }
    handler = handler_;
  }
  if (handler) return handler(request);
  return Response::text(500, "no canned response");
}

void HttpServer::serve(Socket socket, int connection) {
  Connection c(socket, stop_.socket());
  std::string buffer;
  // One request and its answer; false when the connection is over.
  auto serve_one = [&]() -> bool {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!c.read_more(buffer)) return false;
    }
    // Moves past the blank line: in "GET / HTTP/1.1\r\n\r\n" the mark is found at 14, so the head
    // is 18 bytes long.
    head_end += 4;
    Request request;
    ParsedHead parsed = parse_head(std::string_view(buffer).substr(0, head_end));
    request.method = std::move(parsed.method);
    request.target = std::move(parsed.target);
    request.headers = std::move(parsed.headers);
    std::size_t body_length = 0;
    if (auto length = request.header("Content-Length")) {
      // A value that cannot be read as a number leaves the length at 0, and the request is taken
      // to have no body.
      std::from_chars(length->data(), length->data() + length->size(), body_length);
    }
    auto expect = request.header("Expect");
    // Such a client holds its body back until it is told to go on; when the body is already here,
    // the interim answer is not needed.
    if (expect && text::equals_ignoring_ascii_case(*expect, "100-continue") &&
        buffer.size() < head_end + body_length) {
      if (!c.write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }
    while (buffer.size() < head_end + body_length) {
      if (!c.read_more(buffer)) return false;
    }
    request.raw = buffer.substr(0, head_end + body_length);
    request.body = buffer.substr(head_end, body_length);
    request.connection = connection;
    // Removes this request only: bytes of a following one stay in the buffer, and the next round
    // looks there before it reads.
    buffer.erase(0, head_end + body_length);
    if (record_) {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is written, so a client that has its answer can count on
      // finding its request in the list.
      requests_.push_back(request);
    }
    changed_.notify_all();
    return answer(c, next_response(request));
  };
  while (serve_one()) {
  }
  shutdown_both(socket);
  close_socket(socket);
  // Counted after the close, so wait_for_closed returns only when that many sockets are really
  // closed.
  note_closed();
}

}  // namespace omra::site
