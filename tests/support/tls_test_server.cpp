/*
 * Gives relay tests both ends of a loopback connection: TLS upstreams with chosen ways of starting
 * and ending, and a plain TCP client that observes what comes through. serve() turns an Upstream
 * row into a handler, FaultyUpstreams holds four servers with such handlers, and heard_first and
 * got_all_then_reset connect a LoopbackClient and answer an empty text on success. Once connected,
 * the client's socket is non-blocking, and its sends and reads wait in poll against one deadline
 * per call. The port helpers at the end work on sockets of their own.
 */
#include "support/tls_test_server.hpp"

#include <openssl/ssl.h>

#include <algorithm>

#include "site/socket.hpp"

namespace omra::test {

namespace {

// Waits until `socket` is ready or the time is up.
bool wait_ready(site::Socket socket, short events, std::chrono::milliseconds timeout) {
  pollfd p{socket, events, 0};
  // Errors and hang-ups make poll answer too, whatever `events` asks for; the send or receive that
  // follows tells them apart.
  return site::poll_sockets(&p, 1, static_cast<int>(timeout.count())) > 0;
}

// The call was cut short by a signal, or the non-blocking socket had nothing for it after all.
bool again() {
  const int error = site::last_socket_error();
  return site::interrupted(error) || site::would_block(error);
}

}  // namespace

TlsTestServer::Handler serve(Upstream upstream) {
  // The handler owns its copy of the row and does not change it, so each connection it serves gets
  // the same payload.
  return [upstream = std::move(upstream)](TlsTestConnection& c) {
    using Shape = Upstream::Shape;
    switch (upstream.shape) {
      case Shape::echo:
        return TlsTestServer::echo(c);
      case Shape::speak_first:
        if (c.write(upstream.payload)) TlsTestServer::echo(c);
        return;
      case Shape::cut:
        if (!c.write(upstream.payload)) return;
        c.cut_sending();
        // Reading on until the peer ends avoids closing with unread data, which can turn the close
        // into a reset and cost the peer bytes of the payload.
        c.discard_to_end();
        return;
      case Shape::reset:
        c.write(upstream.payload);
        // The wait has to come before the reset, since a reset may throw away bytes that are still
        // queued for sending.
        c.wait_until_delivered(std::chrono::seconds(2));
        c.reset_when_closed();
        return;
      case Shape::stall:
        return c.wait_until_shut();
    }
  };
}

namespace {

std::string bulk_text(std::size_t size) {
  std::string text(size, '\0');
  // The i / 251 term shifts the 26-letter cycle by one every 251 bytes, so blocks differ: byte 251
  // is 'q' (1758 % 26 = 16), where the plain cycle would give 'p'.
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

const char* end_name(LoopbackClient::End end) {
  switch (end) {
    case LoopbackClient::End::eof:
      return "an orderly end";
    case LoopbackClient::End::reset:
      return "a reset";
    case LoopbackClient::End::timeout:
      break;
  }
  return "no end in time";
}

}  // namespace

FaultyUpstreams::FaultyUpstreams(const ServerIdentity& identity)
    // Past the 64 KiB that a relay which drops what it decrypted with the end hands on.
    : last_bytes(bulk_text(100031)),
      speaks_first_tls12(identity, {TLS1_2_VERSION},
                         serve({Upstream::Shape::speak_first, greeting})),
      speaks_first_tls13(identity, serve({Upstream::Shape::speak_first, greeting})),
      cuts_tls12(identity, {TLS1_2_VERSION}, serve({Upstream::Shape::cut, last_bytes})),
      cuts_tls13(identity, serve({Upstream::Shape::cut, last_bytes})) {}

// Nothing is sent before the greeting is complete, so a relay that waits for the client to speak
// first fails here. The read, the send and the second read may each take up to `wait`.
std::string heard_first(std::uint16_t port, const std::string& greeting,
                        std::chrono::milliseconds wait) {
  LoopbackClient client(wait);
  if (!client.connect(port)) return "no connection";
  const std::string heard = client.read_exactly(greeting.size());
  if (heard != greeting) return "heard " + std::to_string(heard.size()) + " bytes of the greeting";
  if (!client.send("ping")) return "could not send";
  const std::string echoed = client.read_exactly(4);
  if (echoed != "ping") return "echo \"" + echoed + "\"";
  return {};
}

std::string got_all_then_reset(std::uint16_t port, const std::string& last_bytes) {
  LoopbackClient client;
  if (!client.connect(port)) return "no connection";
  const LoopbackClient::Received received = client.read_to_end();
#ifdef _WIN32
  // Wine, which runs the Windows tests here, ends a socket closed with a zero linger in order:
  // that the game sees a reset there is left to a Windows machine.
  const bool ended_as_expected = received.end != LoopbackClient::End::timeout;
#else
  const bool ended_as_expected = received.end == LoopbackClient::End::reset;
#endif
  // The text tells lost bytes from a wrong ending: 70000 of 100031 bytes and then an eof reads
  // "got 70000 of 100031 bytes, then an orderly end".
  if (received.data != last_bytes || !ended_as_expected)
    return "got " + std::to_string(received.data.size()) + " of " +
           std::to_string(last_bytes.size()) + " bytes" +
           (received.data.size() == last_bytes.size() && received.data != last_bytes
                ? " (not the same)"
                : "") +
           ", then " + end_name(received.end);
  return {};
}

LoopbackClient::~LoopbackClient() { close(); }

bool LoopbackClient::connect(std::uint16_t port) {
  // A client may connect again; its earlier connection is dropped first.
  close();
  socket_ = site::open_socket();
  if (socket_ == site::invalid_socket || !site::connect_loopback(socket_, port)) {
    close();
    return false;
  }
  site::set_no_delay(socket_);
  // Every call waits through poll alone, so that a peer that stops reading cannot hold a send
  // past the time limit.
  if (!site::set_nonblocking(socket_)) {
    close();
    return false;
  }
  return true;
}

// The deadline covers the whole text, so a peer that takes a little at a time cannot stretch it.
bool LoopbackClient::send(std::string_view data) {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  while (!data.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The rest is cut to whole milliseconds, so less than one counts as none. The check also keeps
    // a negative time from poll, which would wait without limit.
    if (left.count() <= 0 || !wait_ready(socket_, POLLOUT, left)) return false;
    // As much as the socket takes at once: a send of the whole rest would wait for room.
    std::ptrdiff_t n = site::send_some(socket_, data);
    if (n < 0) {
      // Readiness is only a hint: a call that was interrupted or found no room is tried again
      // within the same deadline.
      if (again()) continue;
      return false;
    }
    // A send may take just a part: of 100000 bytes with 65536 taken, 34464 go round again.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackClient::shutdown_send() { site::shutdown_sending(socket_); }

void LoopbackClient::close() {
  site::close_socket(socket_);
  socket_ = site::invalid_socket;
}

LoopbackClient::Received LoopbackClient::read_to_end() {
  Received received;
  char buffer[64 * 1024];
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_ready(socket_, POLLIN, left)) {
      // What arrived before the time ran out stays in `data`, so a caller can tell how far the
      // peer got.
      received.end = End::timeout;
      return received;
    }
    std::ptrdiff_t n = site::receive_some(socket_, buffer, sizeof buffer);
    if (n > 0) {
      received.data.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && again()) continue;
    // A receive of 0 is the peer's orderly end; every failure that is not worth a retry is
    // reported as a reset, whatever its error code.
    received.end = n == 0 ? End::eof : End::reset;
    return received;
  }
}

std::pair<std::size_t, LoopbackClient::End> LoopbackClient::discard_to_end() {
  char buffer[64 * 1024];
  std::size_t total = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_ready(socket_, POLLIN, left)) return {total, End::timeout};
    std::ptrdiff_t n = site::receive_some(socket_, buffer, sizeof buffer);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && again()) continue;
    return {total, n == 0 ? End::eof : End::reset};
  }
}

std::string LoopbackClient::read_exactly(std::size_t size) {
  std::string data;
  char buffer[64 * 1024];
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  while (data.size() < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_ready(socket_, POLLIN, left)) break;
    // Never asks for more than is still missing, so bytes past `size` stay in the socket for the
    // next read. heard_first relies on this to read the greeting and the echo separately.
    std::ptrdiff_t n =
        site::receive_some(socket_, buffer, std::min(sizeof buffer, size - data.size()));
    if (n < 0 && again()) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

std::uint16_t LoopbackClient::local_port() const { return site::local_port(socket_); }

std::uint16_t unused_loopback_port() {
  site::Socket socket = site::open_socket();
  std::uint16_t port = 0;
  // Binding to port 0 lets the system choose a free port. The answer is 0 when no socket could be
  // opened or bound.
  if (socket != site::invalid_socket && site::bind_loopback(socket, 0))
    port = site::local_port(socket);
  site::close_socket(socket);
  return port;
}

site::Socket listen_on_loopback(std::uint16_t port, bool reuse_address) {
  site::Socket socket = site::open_socket();
  if (socket == site::invalid_socket) return socket;
#ifdef _WIN32
  // The launcher's listeners set no option there (SO_REUSEADDR would share the port).
  (void)reuse_address;
#else
  int on = 1;
  // The option must be set before the bind to have an effect. On Linux it allows a port whose old
  // connections are still in TIME_WAIT, but not one with a live listener.
  if (reuse_address) ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  if (!site::bind_loopback(socket, port) || ::listen(socket, 1) != 0) {
    site::close_socket(socket);
    return site::invalid_socket;
  }
  return socket;
}

bool loopback_port_free(std::uint16_t port) {
  // Address reuse is on so that remains of closed connections do not make the port look taken.
  site::Socket socket = listen_on_loopback(port, true);
  if (socket == site::invalid_socket) return false;
  site::close_socket(socket);
  return true;
}

}  // namespace omra::test
