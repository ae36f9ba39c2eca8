// The game's local TLS tunnel: a listener on 127.0.0.1 with a port the system picks, each
// connection carried over TLS to the manifest's tunnel host. Every launch that asks for one
// opens a new listener; all of them run until the launcher stops them at its shutdown.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formats/modpack_manifest.hpp"

namespace omra::tunnel {
class TlsRelay;
}

namespace omra::modpack {

// `verify_host` when present, else the tunnel's host.
std::string tunnel_server_name(const formats::TlsTunnel& tls);

class McTunnels {
 public:
  // `trust_anchors_pem`: the roots the tunnel host's certificate must chain to.
  explicit McTunnels(std::string trust_anchors_pem);
  ~McTunnels();
  McTunnels(const McTunnels&) = delete;
  McTunnels& operator=(const McTunnels&) = delete;

  // The local port of a new listener, or why it could not be opened.
  std::expected<std::uint16_t, std::string> start(const formats::TlsTunnel& tls);
  void stop_all();

 private:
  std::string anchors_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<tunnel::TlsRelay>> relays_;
};

}  // namespace omra::modpack
