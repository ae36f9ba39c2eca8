#include "support/tls_test_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace omra::test {

namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  return bio_text(bio);
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// OpenSSL writes with plain write(): a peer that has gone would end the test with SIGPIPE.
void block_pipe_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SSL* as_ssl(void* p) { return static_cast<SSL*>(p); }

// Waits until `fd` is ready or the time is up.
bool wait_ready(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

struct TestCertificateAuthority::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(std::make_unique<Keys>()) {
  keys_->key = EVP_EC_gen("P-256");
  keys_->cert = new_certificate(keys_->key, "omra test root", 1);
  X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
  add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
  X509_sign(keys_->cert, keys_->key, EVP_sha256());
  pem_ = cert_pem(keys_->cert);
}

TestCertificateAuthority::~TestCertificateAuthority() {
  X509_free(keys_->cert);
  EVP_PKEY_free(keys_->key);
}

ServerIdentity TestCertificateAuthority::issue(const std::string& alt_names) const {
  static std::atomic<long> serial{100};
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = new_certificate(key, "omra test server", ++serial);
  X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
  add_extension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
  add_extension(cert, keys_->cert, NID_subject_alt_name, alt_names);
  add_extension(cert, keys_->cert, NID_authority_key_identifier, "keyid");
  X509_sign(cert, keys_->key, EVP_sha256());

  ServerIdentity identity;
  identity.certificate_pem = cert_pem(cert);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  identity.key_pem = bio_text(bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return identity;
}

// ---------------------------------------------------------------------------------------------

TlsTestConnection::TlsTestConnection(void* ssl, int fd) : ssl_(ssl), fd_(fd) {}

TlsTestConnection::~TlsTestConnection() {
  SSL_free(as_ssl(ssl_));
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TlsTestConnection> TlsTestConnection::connect(std::uint16_t port,
                                                              const std::string& ca_pem,
                                                              const std::string& server_name) {
  block_pipe_signal();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Reads as the tunnel reads, so that a comparison with it is fair.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
  X509_free(ca);
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, server_name.c_str());
  SSL_set1_host(ssl, server_name.c_str());
  auto connection = std::unique_ptr<TlsTestConnection>(new TlsTestConnection(ssl, fd));
  if (SSL_connect(ssl) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return connection;
}

std::optional<std::string> TlsTestConnection::read_some() {
  char buffer[64 * 1024];
  std::size_t got = 0;
  ERR_clear_error();
  if (SSL_read_ex(as_ssl(ssl_), buffer, sizeof buffer, &got) == 1) return std::string(buffer, got);
  int e = SSL_get_error(as_ssl(ssl_), 0);
  ERR_clear_error();
  if (e == SSL_ERROR_ZERO_RETURN) return std::string();
  return std::nullopt;
}

std::optional<std::string> TlsTestConnection::read_to_end() {
  std::string all;
  for (;;) {
    auto piece = read_some();
    if (!piece) return std::nullopt;
    if (piece->empty()) return all;
    all += *piece;
  }
}

std::optional<std::size_t> TlsTestConnection::discard_to_end() {
  char buffer[64 * 1024];
  std::size_t total = 0;
  for (;;) {
    std::size_t got = 0;
    ERR_clear_error();
    if (SSL_read_ex(as_ssl(ssl_), buffer, sizeof buffer, &got) == 1) {
      total += got;
      continue;
    }
    int e = SSL_get_error(as_ssl(ssl_), 0);
    ERR_clear_error();
    if (e == SSL_ERROR_ZERO_RETURN) return total;
    return std::nullopt;
  }
}

bool TlsTestConnection::write(std::string_view data) {
  std::size_t written = 0;
  ERR_clear_error();
  bool ok = data.empty() || SSL_write_ex(as_ssl(ssl_), data.data(), data.size(), &written) == 1;
  ERR_clear_error();
  return ok;
}

bool TlsTestConnection::close_sending() {
  SSL* ssl = as_ssl(ssl_);
  int mode = SSL_get_shutdown(ssl);
  SSL_set_shutdown(ssl, mode | SSL_RECEIVED_SHUTDOWN);
  int r = SSL_shutdown(ssl);
  SSL_set_shutdown(ssl, mode | SSL_SENT_SHUTDOWN);
  ERR_clear_error();
  return r >= 0;
}

std::string TlsTestConnection::version() const { return SSL_get_version(as_ssl(ssl_)); }

// ---------------------------------------------------------------------------------------------

void TlsTestServer::echo(TlsTestConnection& connection) {
  for (;;) {
    auto piece = connection.read_some();
    if (!piece) return;
    if (piece->empty()) {
      connection.close_sending();
      return;
    }
    if (!connection.write(*piece)) return;
  }
}

TlsTestServer::TlsTestServer(const ServerIdentity& identity, Handler handler)
    : TlsTestServer(identity, Options{}, std::move(handler)) {}

TlsTestServer::TlsTestServer(const ServerIdentity& identity, Options options, Handler handler)
    : handler_(std::move(handler)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (options.max_version != 0) SSL_CTX_set_max_proto_version(ctx, options.max_version);
  BIO* bio = BIO_new_mem_buf(identity.certificate_pem.data(),
                             static_cast<int>(identity.certificate_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(ctx, cert) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key) != 1)
    throw std::runtime_error("test server identity not usable");
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test server cannot listen");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestServer::~TlsTestServer() {
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsTestServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  ::close(listener_);
}

int TlsTestServer::handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_;
}

int TlsTestServer::failed_handshakes() const {
  std::lock_guard lock(mutex_);
  return failed_handshakes_;
}

std::vector<std::string> TlsTestServer::server_names() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}

void TlsTestServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!wait_ready(listener_, POLLIN, std::chrono::milliseconds(20))) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsTestServer::serve(int fd) {
  block_pipe_signal();
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  TlsTestConnection connection(ssl, fd);
  bool ok = SSL_accept(ssl) == 1;
  ERR_clear_error();
  {
    std::lock_guard lock(mutex_);
    if (ok) {
      ++handshakes_;
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      connection.server_name_ = name ? name : "";
      server_names_.push_back(connection.server_name_);
    } else {
      ++failed_handshakes_;
    }
  }
  if (ok) handler_(connection);
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  // The connection closes the descriptor when it goes; keep stop() from touching it after.
}

// ---------------------------------------------------------------------------------------------

LoopbackClient::~LoopbackClient() { close(); }

bool LoopbackClient::connect(std::uint16_t port) {
  close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close();
    return false;
  }
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

bool LoopbackClient::send(std::string_view data) {
  while (!data.empty()) {
    if (!wait_ready(fd_, POLLOUT, timeout_)) return false;
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackClient::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

void LoopbackClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

LoopbackClient::Received LoopbackClient::read_to_end() {
  Received received;
  char buffer[64 * 1024];
  auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_ready(fd_, POLLIN, left)) {
      received.end = End::timeout;
      return received;
    }
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.data.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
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
    if (left.count() <= 0 || !wait_ready(fd_, POLLIN, left)) return {total, End::timeout};
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      total += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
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
    if (left.count() <= 0 || !wait_ready(fd_, POLLIN, left)) break;
    ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, size - data.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

std::uint16_t LoopbackClient::local_port() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

std::uint16_t unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

int listen_on_loopback(std::uint16_t port, bool reuse_address) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool loopback_port_free(std::uint16_t port) {
  int fd = listen_on_loopback(port, true);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace omra::test
