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
