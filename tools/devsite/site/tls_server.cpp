/*
 * Runs TLS over loopback sockets with OpenSSL: an authority signs server certificates, and client
 * and server sides share one blocking connection class. The server's acceptor thread starts a
 * thread for each connection, which does the handshake, records the outcome, runs the handler and
 * then leaves its id to be joined. One mutex guards the socket and thread lists, the names and the
 * counters, while an atomic flag tells waiting handlers of a stop. Stopping shuts the sockets to
 * wake blocked calls, then joins the acceptor before the connection threads.
 */
#include "site/tls_server.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "site/loopback_listener.hpp"
#include "site/socket.hpp"

namespace omra::site {

namespace {

// Takes over `bio` and frees it. The data pointer leads into the BIO's own memory, so the text is
// copied out first.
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

// The context names issuer and subject because values such as "hash" and "keyid" are worked out
// from those certificates. Extensions must be added before signing, as the signature covers them.
// X509_add_ext stores a copy, so `ext` is still freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The result belongs to the caller and is unfinished: it has no issuer, extensions or signature
// yet.
X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial, int valid_days) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Both times are offsets in seconds from now. With `valid_days` 1 they are -3600 and 86400, a
  // span of 25 hours.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600 * valid_days);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

// OpenSSL writes with plain write(): a peer that has gone would end the process with SIGPIPE.
// Windows has no such signal.
void block_pipe_signal() {
#ifndef _WIN32
  // The mask belongs to the calling thread and stays in place after the return, so each thread
  // that is to write through OpenSSL has to make this call itself.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

SSL* as_ssl(void* p) { return static_cast<SSL*>(p); }

// Waits until `socket` is ready or the time is up.
bool wait_ready(Socket socket, short events, std::chrono::milliseconds timeout) {
  // A timeout and a failed poll both give false. Which event came back is not looked at, so an
  // error on the socket also counts as ready.
  pollfd p{socket, events, 0};
  return poll_sockets(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

// Plain pointers with no destructor of their own: ~CertificateAuthority frees them, and a
// constructor that throws must do so itself.
struct CertificateAuthority::Keys {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

CertificateAuthority::CertificateAuthority(const std::string& common_name, int valid_days)
    : keys_(std::make_unique<Keys>()), valid_days_(valid_days) {
  keys_->key = EVP_EC_gen("P-256");
  keys_->cert = new_certificate(keys_->key, common_name.c_str(), 1, valid_days);
  // The root is its own issuer, so its subject name is copied into the issuer field and its own
  // key signs it.
  X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
  add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The identifier is a hash of the public key; `issue` refers to it through "keyid" in the
  // certificates it signs.
  add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
  X509_sign(keys_->cert, keys_->key, EVP_sha256());
  pem_ = cert_pem(keys_->cert);
}

CertificateAuthority::CertificateAuthority(const std::string& certificate_pem,
                                           const std::string& key_pem)
    : keys_(std::make_unique<Keys>()) {
  BIO* bio = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
  keys_->cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  keys_->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ERR_clear_error();
  if (keys_->cert == nullptr || keys_->key == nullptr ||
      X509_check_private_key(keys_->cert, keys_->key) != 1) {
    // The destructor does not run when a constructor throws, so both are freed here. Either may be
    // null, which the OpenSSL free functions accept.
    X509_free(keys_->cert);
    EVP_PKEY_free(keys_->key);
    ERR_clear_error();
    throw std::runtime_error("certificate authority: certificate and key do not read as a pair");
  }
  // What it issues lives as long as the root itself has left.
  int days = 0;
  int seconds = 0;
  // A null start time means now. Only whole days count: 36 hours left give 1 day and 43200
  // seconds, and the seconds are dropped. Less than a day left, or a root that has expired, gives
  // 1.
  ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(keys_->cert));
  valid_days_ = days > 0 ? days : 1;
  pem_ = cert_pem(keys_->cert);
}

std::string CertificateAuthority::key_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and the constructor that reads it back
  // needs no passphrase.
  PEM_write_bio_PrivateKey(bio, keys_->key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio);
}

CertificateAuthority::~CertificateAuthority() {
  X509_free(keys_->cert);
  EVP_PKEY_free(keys_->key);
}

ServerIdentity CertificateAuthority::issue(const std::string& alt_names) const {
  // Distinct across runs too: an authority read back from its files issues again.
  static std::atomic<long> serial{static_cast<long>(::time(nullptr)) * 1000};
  EVP_PKEY* key = EVP_EC_gen("P-256");
  // The counter is shared by every authority in the process, and the atomic increment gives
  // concurrent calls different serials.
  X509* cert = new_certificate(key, "omra loopback server", ++serial, valid_days_);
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

TlsConnection::TlsConnection(void* ssl, Socket socket) : ssl_(ssl), socket_(socket) {
  SSL_set_fd(as_ssl(ssl_), openssl_fd(socket_));
}

TlsConnection::~TlsConnection() {
  // SSL_set_fd does not hand over ownership of the socket, so SSL_free leaves it open and it is
  // closed separately, after the SSL object that uses it.
  SSL_free(as_ssl(ssl_));
  close_socket(socket_);
}

std::unique_ptr<TlsConnection> TlsConnection::connect(std::uint16_t port, const std::string& ca_pem,
                                                      const std::string& server_name) {
  block_pipe_signal();
  Socket socket = open_socket();
  if (socket == invalid_socket) return nullptr;
  if (!connect_loopback(socket, port)) {
    close_socket(socket);
    return nullptr;
  }
  set_no_delay(socket);

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The handshake fails unless the server's chain leads to the certificate added to the store
  // below.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Reads as the tunnel reads, so that a comparison with it is fair.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
  BIO* bio = BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()));
  X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // The store keeps its own reference to the certificate, as `ssl` does to the context, so the
  // local ones are released right after use.
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
  X509_free(ca);
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);
  // From here the connection owns both `ssl` and the socket; returning null after a failed
  // handshake frees them.
  auto connection = std::unique_ptr<TlsConnection>(new TlsConnection(ssl, socket));
  // The first call sends the name to the server, the second makes verification compare it with the
  // certificate. Both must come before SSL_connect.
  SSL_set_tlsext_host_name(ssl, server_name.c_str());
  SSL_set1_host(ssl, server_name.c_str());
  if (SSL_connect(ssl) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return connection;
}

std::optional<std::string> TlsConnection::read_some() {
  char buffer[64 * 1024];
  std::size_t got = 0;
  // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
  // could make it misreport this one.
  ERR_clear_error();
  if (SSL_read_ex(as_ssl(ssl_), buffer, sizeof buffer, &got) == 1) return std::string(buffer, got);
  int e = SSL_get_error(as_ssl(ssl_), 0);
  ERR_clear_error();
  // A successful read yields at least one byte, which leaves the empty string free to mean the
  // orderly end.
  if (e == SSL_ERROR_ZERO_RETURN) return std::string();
  return std::nullopt;
}

std::optional<std::string> TlsConnection::read_to_end() {
  std::string all;
  for (;;) {
    auto piece = read_some();
    // A break drops what was gathered so far, so a cut-off answer cannot pass for a complete one.
    if (!piece) return std::nullopt;
    if (piece->empty()) return all;
    all += *piece;
  }
}

std::optional<std::size_t> TlsConnection::discard_to_end() {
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

bool TlsConnection::write(std::string_view data) {
  std::size_t written = 0;
  ERR_clear_error();
  // Empty data succeeds without sending a record. Partial writes are not enabled and the socket
  // blocks, so success means all of `data` was taken and `written` need not be checked.
  bool ok = data.empty() || SSL_write_ex(as_ssl(ssl_), data.data(), data.size(), &written) == 1;
  ERR_clear_error();
  return ok;
}

bool TlsConnection::close_sending() {
  SSL* ssl = as_ssl(ssl_);
  int mode = SSL_get_shutdown(ssl);
  // With the received flag set, SSL_shutdown does not try to read the peer's close_notify, even on
  // a repeated call. Putting the saved mode back removes that pretended flag; otherwise the next
  // read would report the end at once.
  SSL_set_shutdown(ssl, mode | SSL_RECEIVED_SHUTDOWN);
  int r = SSL_shutdown(ssl);
  SSL_set_shutdown(ssl, mode | SSL_SENT_SHUTDOWN);
  ERR_clear_error();
  return r >= 0;
}

bool TlsConnection::update_keys() {
  // Fails on a TLS 1.2 connection, which has no key updates.
  const bool ok = SSL_key_update(as_ssl(ssl_), SSL_KEY_UPDATE_REQUESTED) == 1;
  ERR_clear_error();
  return ok;
}

void TlsConnection::cut_sending() { shutdown_sending(socket_); }

void TlsConnection::reset_when_closed() { set_reset_on_close(socket_); }

void TlsConnection::wait_until_delivered(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Checks every 5 ms, so the wait can overrun by one sleep: a limit of 12 ms checks at about 0, 5
  // and 10 and returns near 15. Where acknowledgement is never reported, it lasts the full limit.
  while (!sent_all_acknowledged(socket_) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void TlsConnection::wait_until_shut() {
  while (server_stopping_ == nullptr || !server_stopping_->load()) {
    // With no events asked for, poll still reports hang-ups and errors, while unread data does not
    // end the wait. The 20 ms timeout bounds how late the stop flag is noticed; a client
    // connection has no such flag and waits for a break alone.
    pollfd p{socket_, 0, 0};
    if (poll_sockets(&p, 1, 20) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
  }
}

std::string TlsConnection::version() const { return SSL_get_version(as_ssl(ssl_)); }

// ---------------------------------------------------------------------------------------------

void TlsServer::echo(TlsConnection& connection) {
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

TlsServer::TlsServer(const ServerIdentity& identity, Handler handler)
    : TlsServer(identity, Options{}, std::move(handler)) {}

TlsServer::TlsServer(const ServerIdentity& identity, Options options, Handler handler)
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
    throw std::runtime_error("tls server: identity not usable");
  // The context holds its own references to the certificate and key.
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;

  try {
    listener_ = listen_on_loopback(options.port, port_, "tls server");
  } catch (...) {
    // The destructor will not run after this throw, so the context is freed here.
    SSL_CTX_free(ctx);
    throw;
  }
  // Started last, because the new thread uses the listener at once and soon the context and
  // handler.
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsServer::~TlsServer() {
  // Connection threads use the context until they are joined, so it is freed only afterwards.
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// A handler must not call this, since it would be joining its own thread. A second call returns at
// once, even if the first is still joining.
void TlsServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    stop_requested_.store(true);
    // Shutting down wakes threads blocked in a handshake, read or write. The handles stay open,
    // since each connection closes its own.
    for (Socket socket : open_sockets_) shutdown_both(socket);
  }
  // Once the acceptor has ended, no thread can be added, so the swap below takes them all.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  // Joined without the lock, because each connection thread needs it to finish its bookkeeping.
  for (auto& t : threads) t.join();
  close_socket(listener_);
  listener_ = invalid_socket;
}

int TlsServer::handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_;
}

int TlsServer::failed_handshakes() const {
  std::lock_guard lock(mutex_);
  return failed_handshakes_;
}

std::vector<std::string> TlsServer::server_names() const {
  std::lock_guard lock(mutex_);
  return server_names_;
}

void TlsServer::accept_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // The short timeout lets the loop look at `stopping_` again about every 20 ms when nobody
    // connects.
    if (!wait_ready(listener_, POLLIN, std::chrono::milliseconds(20))) continue;
    Socket socket = accept_connection(listener_, false);
    if (socket == invalid_socket) continue;
    // As servers of small, latency-bound exchanges run: each record leaves at once.
    set_no_delay(socket);
    // Held from this second check until the socket is listed and its thread stored, so stop()
    // either finds both or has already set `stopping_`.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      // The socket is in no list yet, so it has to be closed here.
      close_socket(socket);
      return;
    }
    // Threads of connections that have ended are joined here, so a long-running server does
    // not gather them.
    std::erase_if(threads_, [this](std::thread& t) {
      auto done = std::find(finished_.begin(), finished_.end(), t.get_id());
      if (done == finished_.end()) return false;
      // The system may give a joined thread's id to a later one, so the id must not stay in the
      // list.
      finished_.erase(done);
      t.join();
      return true;
    });
    open_sockets_.push_back(socket);
    threads_.emplace_back([this, socket] { serve(socket); });
  }
}

// Runs on the connection's own thread. The handshake and handler work without the lock, so a slow
// client holds up neither the acceptor nor other connections.
void TlsServer::serve(Socket socket) {
  block_pipe_signal();
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  TlsConnection connection(ssl, socket);
  connection.server_stopping_ = &stop_requested_;
  bool ok = SSL_accept(ssl) == 1;
  ERR_clear_error();
  {
    std::lock_guard lock(mutex_);
    if (ok) {
      ++handshakes_;
      // Null when the client sent no name. An empty string is still recorded, so three handshakes
      // give three entries even if one had no name.
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      connection.server_name_ = name ? name : "";
      server_names_.push_back(connection.server_name_);
    } else {
      ++failed_handshakes_;
    }
  }
  // Handlers of different connections can run at the same time on this one function object. A
  // failed handshake skips it but still goes through the clean-up below.
  if (ok) handler_(connection);
  // Declared after `connection`, so it is destroyed first: the lock is released before the socket
  // closes.
  std::lock_guard lock(mutex_);
  open_sockets_.erase(std::remove(open_sockets_.begin(), open_sockets_.end(), socket),
                      open_sockets_.end());
  // What is left once the lock is released, freeing the connection, needs no lock, so the
  // acceptor may join this thread while it holds it.
  finished_.push_back(std::this_thread::get_id());
  // The connection closes the socket when it goes; keep stop() from touching it after.
}

// ---------------------------------------------------------------------------------------------

}  // namespace omra::site
