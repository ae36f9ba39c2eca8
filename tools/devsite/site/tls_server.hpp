// TLS on loopback: a certificate authority made at run time (or read back from its PEM
// texts), a TLS server (one thread per connection, blocking calls, an echo by default) and a
// blocking TLS client. The tests and the development site's game ports use them.
#pragma once

#include <atomic>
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

#include "site/socket_handle.hpp"

namespace omra::site {

struct ServerIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

// A root authority of its own (an EC P-256 key): made new, or read back from the PEM texts
// of an earlier one. Certificates are valid from an hour ago.
class CertificateAuthority {
 public:
  // `valid_days`: how long the root and what it issues stay valid by default.
  explicit CertificateAuthority(const std::string& common_name = "omra test root",
                                int valid_days = 1);
  // Throws std::runtime_error when the texts do not hold a certificate and its key.
  CertificateAuthority(const std::string& certificate_pem, const std::string& key_pem);
  ~CertificateAuthority();
  CertificateAuthority(const CertificateAuthority&) = delete;
  CertificateAuthority& operator=(const CertificateAuthority&) = delete;

  const std::string& certificate_pem() const { return pem_; }
  std::string key_pem() const;

  // A server certificate signed by this authority for the given subject alternative names,
  // written as OpenSSL writes them: "DNS:localhost,IP:127.0.0.1".
  ServerIdentity issue(const std::string& alt_names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string pem_;
  int valid_days_ = 1;
};

// One TLS connection with blocking calls, for either side.
class TlsConnection {
 public:
  ~TlsConnection();
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  // A client connection to 127.0.0.1:port that trusts `ca_pem` and checks `server_name`.
  // Null when the connection or the handshake fails. Blocks SIGPIPE on the calling thread,
  // so that a write to a peer that has gone fails instead of ending the process.
  static std::unique_ptr<TlsConnection> connect(std::uint16_t port, const std::string& ca_pem,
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
  // TLS 1.3: new keys for what this side sends, and a request that the peer change its own;
  // both go out with the next write.
  bool update_keys();
  // Ends the TCP connection's sending side without a close_notify, as a server that just
  // closes its socket does; reading goes on.
  void cut_sending();
  // The connection's close, when it goes, sends a TCP reset instead of an orderly end.
  void reset_when_closed();
  // Waits until the peer's system holds everything written (where the system says so), or
  // for `limit`.
  void wait_until_delivered(std::chrono::milliseconds limit);
  // Waits, reading and writing nothing, until the server stops or the connection breaks.
  void wait_until_shut();

  // The server name the client asked for (server side; empty when none was sent).
  const std::string& server_name() const { return server_name_; }
  // "TLSv1.3" or "TLSv1.2".
  std::string version() const;

 private:
  friend class TlsServer;
  // Takes the socket, and hands it to `ssl`.
  TlsConnection(void* ssl, Socket socket);
  void* ssl_;
  Socket socket_;
  std::string server_name_;
  // The server's, for a connection it accepted.
  const std::atomic<bool>* server_stopping_ = nullptr;
};

class TlsServer {
 public:
  using Handler = std::function<void(TlsConnection&)>;

  struct Options {
    // 0: TLS 1.2 and 1.3; otherwise the highest version offered (e.g. TLS1_2_VERSION).
    int max_version = 0;
    // 0: a port the system picks.
    std::uint16_t port = 0;
  };

  // Echoes what arrives; at the peer's close_notify sends its own and ends.
  static void echo(TlsConnection& connection);

  TlsServer(const ServerIdentity& identity, Handler handler = echo);
  TlsServer(const ServerIdentity& identity, Options options, Handler handler = echo);
  // Stops, as `stop` does.
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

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
  void serve(Socket socket);

  void* ctx_ = nullptr;
  Handler handler_;
  Socket listener_ = invalid_socket;
  std::uint16_t port_ = 0;
  bool stopping_ = false;
  // `stopping_`, for the connections, which read it without the lock.
  std::atomic<bool> stop_requested_{false};
  mutable std::mutex mutex_;
  std::vector<Socket> open_sockets_;
  std::vector<std::thread> threads_;
  // Connection threads that have ended and wait to be joined.
  std::vector<std::thread::id> finished_;
  std::vector<std::string> server_names_;
  int handshakes_ = 0;
  int failed_handshakes_ = 0;
  std::thread acceptor_;
};

}  // namespace omra::site
