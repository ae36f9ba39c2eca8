// TLS on loopback for tests: the certificate authority, TLS server and client the development
// site is built on, under the tests' names, and a plain TCP client with time limits on every
// wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "site/socket_handle.hpp"
#include "site/tls_server.hpp"

namespace omra::test {

using site::ServerIdentity;
// A root authority that exists only for this test run.
using TestCertificateAuthority = site::CertificateAuthority;
using TlsTestConnection = site::TlsConnection;
using TlsTestServer = site::TlsServer;

// What a test upstream does once the handshake is done, as `site::Response::Shape` is for the
// HTTP server: every relay test picks its row, so that each says which kind of server it
// meets. The site's TLS server sends each record at once (TCP_NODELAY), as servers of small,
// latency-bound exchanges do.
struct Upstream {
  enum class Shape {
    echo,         // echoes until the peer's close_notify, then sends its own
    speak_first,  // sends `payload` at once, then echoes as `echo` does
    cut,          // sends `payload`, ends its sending without a close_notify, reads to the end
    reset,        // sends `payload`, and once the peer's system holds all of it (where the
                  // system says so, else after 2 s) resets the connection, reading nothing
    stall,        // neither reads nor writes until the server stops or the peer goes
  };
  Shape shape = Shape::echo;
  std::string payload;
};

// The server's handler for the row.
TlsTestServer::Handler serve(Upstream upstream);

// The servers a tunnel has lost bytes of, each over TLS 1.2 and over TLS 1.3: one that
// speaks first (its greeting may come with the handshake's last bytes), one that sends
// `last_bytes` and closes without a close_notify.
struct FaultyUpstreams {
  explicit FaultyUpstreams(const ServerIdentity& identity);
  std::string greeting = "hello from the server, before the client says anything";
  std::string last_bytes;
  TlsTestServer speaks_first_tls12;
  TlsTestServer speaks_first_tls13;
  TlsTestServer cuts_tls12;
  TlsTestServer cuts_tls13;
};

// One connection to `port` (a tunnel to a server that speaks first): empty when the greeting
// came within `wait` without a byte sent, and an echo after it; else what went wrong.
std::string heard_first(std::uint16_t port, const std::string& greeting,
                        std::chrono::milliseconds wait);
// One connection to `port` (a tunnel to a server that cuts): empty when all of `last_bytes`
// came and then a reset (not an orderly end); else what went wrong.
std::string got_all_then_reset(std::uint16_t port, const std::string& last_bytes);

// A plain TCP client of 127.0.0.1 whose waits all end after `timeout`.
class LoopbackClient {
 public:
  explicit LoopbackClient(std::chrono::milliseconds timeout = std::chrono::seconds(10))
      : timeout_(timeout) {}
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connect(std::uint16_t port);
  bool send(std::string_view data);
  // Ends our sending; the other direction stays open.
  void shutdown_send();
  void close();

  enum class End { eof, reset, timeout };
  struct Received {
    std::string data;
    End end = End::timeout;
  };
  // Reads until the peer ends its sending (eof), the connection is reset, or the time is up.
  Received read_to_end();
  // The same, counting the bytes instead of keeping them.
  std::pair<std::size_t, End> discard_to_end();
  // Reads exactly `size` bytes, or fewer when the connection ends or the time is up.
  std::string read_exactly(std::size_t size);

  site::Socket socket() const { return socket_; }
  // This client's own port.
  std::uint16_t local_port() const;

 private:
  site::Socket socket_ = site::invalid_socket;
  std::chrono::milliseconds timeout_;
};

// A port on 127.0.0.1 that nobody listens on at the moment of the call.
std::uint16_t unused_loopback_port();

// A listening socket on 127.0.0.1:port (close it with site::close_socket), or
// site::invalid_socket when the port cannot be taken; with `reuse_address` as the launcher's
// own listeners bind.
site::Socket listen_on_loopback(std::uint16_t port, bool reuse_address = false);

// Whether a listener could be bound on 127.0.0.1:port right now.
bool loopback_port_free(std::uint16_t port);

}  // namespace omra::test
