// One TLS client connection of a tunnel over an already connected socket: its OpenSSL state
// made from the shared configuration, and the texts its failures are reported with.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "tunnel/tls_client_config.hpp"

namespace omra::tunnel {

struct TlsClientConfig::Native {
  SSL_CTX* ctx = nullptr;
};

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// Whether a server name can be checked: an IP address literal or a DNS name.
bool is_checkable_server_name(const std::string& name);

// A client session that reads and writes `socket` (non-blocking) itself, sends `server_name`
// as the requested name when it is a DNS name and accepts only a certificate valid for it.
std::expected<SslPtr, std::string> new_client_session(const TlsClientConfig& config,
                                                      std::intptr_t socket,
                                                      const std::string& server_name);

// The reason of an OpenSSL error code; "unknown error" for 0.
std::string openssl_reason(unsigned long code);

// What failed in a TLS call, behind "{stage}: ", with the certificate check's own reason when
// that was it. Clears the thread's error queue.
std::string tls_failure(SSL* ssl, int ssl_error, const char* stage);

}  // namespace omra::tunnel
