// TLS on loopback for tests: a certificate authority made at run time, a TLS server inside
// the test process (one thread per connection, blocking calls, an echo by default), a
// blocking TLS client, and a plain TCP client with time limits on every wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace omra::test {

struct ServerIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

// A root authority that exists only for this test run (an EC P-256 key).
class TestCertificateAuthority {
 public:
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& certificate_pem() const { return pem_; }

  // A server certificate signed by this authority for the given subject alternative names,
  // written as OpenSSL writes them: "DNS:localhost,IP:127.0.0.1".
  ServerIdentity issue(const std::string& alt_names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string pem_;
};

// One TLS connection with blocking calls, for either side.
class TlsTestConnection {
 public:
  ~TlsTestConnection();
  TlsTestConnection(const TlsTestConnection&) = delete;
  TlsTestConnection& operator=(const TlsTestConnection&) = delete;

  // A client connection to 127.0.0.1:port that trusts `ca_pem` and checks `server_name`.
  // Null when the connection or the handshake fails. Blocks SIGPIPE on the calling thread,
  // so that a write to a peer that has gone fails instead of ending the process.
  static std::unique_ptr<TlsTestConnection> connect(std::uint16_t port, const std::string& ca_pem,
                                                    const std::string& server_name);

  // What arrives next: empty at the peer's close_notify, none when the connection broke.
  std::optional<std::string> read_some();
  // Everything up to the peer's close_notify; none when the connection broke first.
  std::optional<std::string> read_to_end();
  // Reads up to the peer's close_notify and counts the bytes instead of keeping them.
  std::optional<std::size_t> discard_to_end();
  bool write(std::string_view data);
  // Sends close_notify; reading goes on.
  bool close_sending();

  // The server name the client asked for (server side; empty when none was sent).
  const std::string& server_name() const { return server_name_; }
  // "TLSv1.3" or "TLSv1.2".
  std::string version() const;

 private:
  friend class TlsTestServer;
  TlsTestConnection(void* ssl, int fd);
  void* ssl_;
  int fd_;
  std::string server_name_;
};

class TlsTestServer {
 public:
  using Handler = std::function<void(TlsTestConnection&)>;

  struct Options {
    // 0: TLS 1.2 and 1.3; otherwise the highest version offered (e.g. TLS1_2_VERSION).
    int max_version = 0;
  };

  // Echoes what arrives; at the peer's close_notify sends its own and ends.
  static void echo(TlsTestConnection& connection);

  TlsTestServer(const ServerIdentity& identity, Handler handler = echo);
  TlsTestServer(const ServerIdentity& identity, Options options, Handler handler = echo);
  // Stops, as `stop` does.
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections whose handshake completed, and those whose handshake failed.
  int handshakes() const;
  int failed_handshakes() const;
  // The requested server names of the completed handshakes, in order.
  std::vector<std::string> server_names() const;

  // Closes the listener and every connection and joins every thread.
  void stop();

 private:
  void accept_loop();
  void serve(int fd);

  void* ctx_ = nullptr;
  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  bool stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::vector<std::string> server_names_;
  int handshakes_ = 0;
  int failed_handshakes_ = 0;
  std::thread acceptor_;
};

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

  int fd() const { return fd_; }
  // This client's own port.
  std::uint16_t local_port() const;

 private:
  int fd_ = -1;
  std::chrono::milliseconds timeout_;
};

// A port on 127.0.0.1 that nobody listens on at the moment of the call.
std::uint16_t unused_loopback_port();

// A listening socket on 127.0.0.1:port (close it with ::close), or -1 when the port cannot
// be taken; with `reuse_address` as the launcher's own listeners bind.
int listen_on_loopback(std::uint16_t port, bool reuse_address = false);

// Whether a listener could be bound on 127.0.0.1:port right now.
bool loopback_port_free(std::uint16_t port);

}  // namespace omra::test
