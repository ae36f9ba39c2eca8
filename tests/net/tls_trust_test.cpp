/*
 * Runs a small TLS server with a certificate made on the spot and checks when the client accepts
 * it. The certificate signs itself, so the client must refuse it by default and accept it once it
 * is given as an extra authority, either as text in memory or as a file. The server works in its
 * own thread, one connection after another, until it is destroyed. It borrows the certificate when
 * it is built, so the certificate is created first.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "net/http_client.hpp"
#include "site/socket.hpp"

namespace omra::net {
namespace {

using namespace std::chrono_literals;

// A self-signed certificate for 127.0.0.1, made for this test run.
struct TestCertificate {
  // The OpenSSL objects are owned here and freed with the struct.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  std::string pem;

  TestCertificate() {
    key.reset(EVP_EC_gen("P-256"));
    cert.reset(X509_new());
    // The field counts from zero, so 2 means version 3, the version that allows the extensions
    // added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour ago until an hour from now, which leaves room for small clock
    // differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("omra test"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      // Adding an extension stores a copy, so the original is freed here.
      X509_add_ext(cert.get(), ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The signature covers all fields, so it has to come after the last change.
    X509_sign(cert.get(), key.get(), EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The pointer leads into the memory of the BIO, so the text is copied before that is freed.
    pem.assign(data, static_cast<std::size_t>(length));
    BIO_free(bio);
  }
};

// Answers every TLS connection with one fixed 200 answer.
class TlsServer {
 public:
  explicit TlsServer(const TestCertificate& identity) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, identity.cert.get());
    SSL_CTX_use_PrivateKey(ctx_, identity.key.get());
    // Binding to port 0 lets the system choose a free port, which is then read back for the URL.
    listener_ = site::open_socket();
    if (listener_ == site::invalid_socket || !site::bind_loopback(listener_, 0) ||
        ::listen(listener_, 8) != 0)
      throw std::runtime_error("tls trust test: cannot listen");
    port_ = site::local_port(listener_);
    thread_ = std::thread([this] { run(); });
  }
  // The thread is joined before the socket and the context are released, because its loop uses
  // both.
  ~TlsServer() {
    stopping_ = true;
    thread_.join();
    site::close_socket(listener_);
    SSL_CTX_free(ctx_);
  }

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/secure"; }

 private:
  void run() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      // The wait ends after 50 ms at the latest, so the loop soon notices the stop flag even when
      // nobody connects.
      if (site::poll_sockets(&p, 1, 50) <= 0) continue;
      site::Socket client = site::accept_connection(listener_, false);
      if (client == site::invalid_socket) continue;
      limit_reads(client);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, site::openssl_fd(client));
      // A client that rejects the certificate makes the handshake fail. The answer is then
      // skipped, and the server goes on to the next connection.
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buffer[4096];
        // Reads up to the blank line that ends the request head, since one read may return just a
        // part of it.
        while (request.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        const char answer[] =
            "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret";
        // One byte less than the array, to leave out its closing null.
        SSL_write(ssl, answer, sizeof answer - 1);
        SSL_shutdown(ssl);
      }
      // Empties this thread's error queue, so a failed handshake cannot affect how the next
      // connection is judged.
      ERR_clear_error();
      SSL_free(ssl);
      site::close_socket(client);
    }
  }

  // A client that stops sending cannot hold the server past two seconds.
  static void limit_reads(site::Socket client) {
#ifdef _WIN32
    DWORD limit = 2000;
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                 sizeof limit);
#else
    timeval limit{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
#endif
  }

  SSL_CTX* ctx_ = nullptr;
  site::Socket listener_ = site::invalid_socket;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it while the server thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(TlsTrust, ExtraCertificateAuthorityIsTrustedOnlyWhenGiven) {
  TestCertificate identity;
  TlsServer server(identity);
  const Request request{Method::get, server.url(), {}, std::nullopt};

  // The base for all three clients: without an extra authority the request must fail as a TLS
  // error and not as a general connection error.
  ClientOptions plain;
  plain.total_timeout = 5s;
  auto refused = Client(plain).fetch(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::tls);
  EXPECT_TRUE(refused.error().text.starts_with("TLS failure for url (" + server.url() + "): "))
      << refused.error().text;

  ClientOptions in_memory = plain;
  in_memory.ca_pem = identity.pem;
  auto from_memory = Client(in_memory).fetch(request);
  ASSERT_TRUE(from_memory) << from_memory.error().text;
  EXPECT_EQ(from_memory->body, "secret");

  // The process number keeps test runs at the same time from using one file.
  auto file = std::filesystem::temp_directory_path() /
              ("omra-net-ca-" + std::to_string(::getpid()) + ".pem");
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // client reads it.
  std::ofstream(file) << identity.pem;
  ClientOptions on_disk = plain;
  on_disk.ca_file = file.string();
  auto from_file = Client(on_disk).fetch(request);
  // Removed before the checks, because a failed ASSERT leaves the test at once and would leave the
  // file behind.
  std::filesystem::remove(file);
  ASSERT_TRUE(from_file) << from_file.error().text;
  EXPECT_EQ(from_file->body, "secret");
}

}  // namespace
}  // namespace omra::net
