#include "tunnel/tls_client_session.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace omra::tunnel {

TlsClientConfig::~TlsClientConfig() {
  if (native_) SSL_CTX_free(native_->ctx);
}

std::string openssl_reason(unsigned long code) {
  if (code == 0) return "unknown error";
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

namespace {

// Adds every certificate of the text; the count of those taken.
std::size_t add_trust_anchors(X509_STORE* store, std::string_view pem) {
  std::size_t added = 0;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The certificate's extensions are worked out here, once, rather than by the first
    // handshake that checks a chain against it: handshakes of several threads then only read
    // the shared anchors.
    X509_check_purpose(cert, -1, 0);
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  // The reader ends on the first thing that is no certificate, normally the end of the text.
  ERR_clear_error();
  return added;
}

bool is_ip_literal(const std::string& name) {
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
  ASN1_OCTET_STRING_free(address);
  ERR_clear_error();
  return address != nullptr;
}

bool is_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

std::expected<std::shared_ptr<const TlsClientConfig>, std::string> TlsClientConfig::create(
    std::string_view trust_anchors_pem) {
  ERR_clear_error();
  std::shared_ptr<TlsClientConfig> config(new TlsClientConfig);
  config->native_ = std::make_unique<Native>();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return std::unexpected(openssl_reason(ERR_get_error()));
  config->native_->ctx = ctx;

  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    return std::unexpected("cannot select TLS 1.2 and 1.3: " + openssl_reason(ERR_get_error()));

  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return std::unexpected(openssl_reason(ERR_get_error()));
  SSL_CTX_set_cert_store(ctx, store);
  config->anchors_ = add_trust_anchors(store, trust_anchors_pem);
  if (config->anchors_ == 0) return std::unexpected(std::string("no trust anchors"));

  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Several records in one read from the socket instead of a header read and a body read
  // for each.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 40 * 1024);
  // A write the socket takes only in part goes on from where it stopped, from the same data.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return std::shared_ptr<const TlsClientConfig>(std::move(config));
}

bool is_checkable_server_name(const std::string& name) {
  return is_ip_literal(name) || is_dns_name(name);
}

std::expected<SslPtr, std::string> new_client_session(const TlsClientConfig& config,
                                                      std::intptr_t socket,
                                                      const std::string& server_name) {
  SslPtr ssl(SSL_new(config.native().ctx));
  if (!ssl) return std::unexpected(openssl_reason(ERR_get_error()));
  // OpenSSL keeps a Windows socket handle in an int; handles fit in 32 bits.
  if (SSL_set_fd(ssl.get(), static_cast<int>(socket)) != 1)
    return std::unexpected(openssl_reason(ERR_get_error()));
  SSL_set_connect_state(ssl.get());
  // A name the session does not take would leave a handshake that checks the chain alone.
  auto name_refused = [&] {
    return std::unexpected("cannot check the server name " + server_name + ": " +
                           openssl_reason(ERR_get_error()));
  };
  if (is_ip_literal(server_name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), server_name.c_str()) != 1)
      return name_refused();
  } else {
    if (SSL_set_tlsext_host_name(ssl.get(), server_name.c_str()) != 1) return name_refused();
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl.get(), server_name.c_str()) != 1) return name_refused();
  }
  return ssl;
}

std::string tls_failure(SSL* ssl, int ssl_error, const char* stage) {
  unsigned long code = ERR_peek_last_error();
  std::string text = std::string(stage) + ": ";
  if (ssl_error == SSL_ERROR_SYSCALL && code == 0) {
    text += errno != 0 ? std::error_code(errno, std::system_category()).message()
                       : std::string("connection closed");
  } else if (ssl_error == SSL_ERROR_ZERO_RETURN) {
    text += "connection closed";
  } else {
    text += openssl_reason(code);
  }
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED)
    text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  ERR_clear_error();
  return text;
}

}  // namespace omra::tunnel
