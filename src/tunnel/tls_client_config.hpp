// The TLS client configuration of the launcher's local tunnels, shared read-only by all their
// connections.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace omra::tunnel {

// The public root authorities built into the launcher, as PEM text.
std::string_view builtin_trust_roots_pem();

// TLS 1.2 and 1.3, the server verified against the given trust anchors only, no client
// certificate, no application protocol negotiation.
class TlsClientConfig {
 public:
  // Fails with the reason when the protocol versions cannot be selected or the text holds no
  // certificate.
  static std::expected<std::shared_ptr<const TlsClientConfig>, std::string> create(
      std::string_view trust_anchors_pem);

  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  std::size_t trust_anchor_count() const { return anchors_; }

  struct Native;
  const Native& native() const { return *native_; }

 private:
  TlsClientConfig() = default;
  std::unique_ptr<Native> native_;
  std::size_t anchors_ = 0;
};

}  // namespace omra::tunnel
