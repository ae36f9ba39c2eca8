/*
 * Opens local listeners whose connections are relayed over TLS to a tunnel host. McTunnels::start
 * builds the TLS settings and the callbacks, starts a relay with a single route and returns its
 * local port. Started relays gather in relays_, guarded by mutex_, until stop_all takes them out
 * and stops them; the destructor calls it too.
 */
#include "modpack/mc_tunnel.hpp"

#include <spdlog/spdlog.h>

#include "modpack/modpack_files.hpp"
#include "platform/connection_owner.hpp"
#include "platform/system_error_text.hpp"
#include "tunnel/tls_relay.hpp"

namespace omra::modpack {

std::string tunnel_server_name(const formats::TlsTunnel& tls) {
  return tls.verify_host ? *tls.verify_host : tls.host;
}

McTunnels::McTunnels(std::string trust_anchors_pem) : anchors_(std::move(trust_anchors_pem)) {}

McTunnels::~McTunnels() { stop_all(); }

std::expected<std::uint16_t, std::string> McTunnels::start(const formats::TlsTunnel& tls) {
  // The anchors are turned into a configuration on each start, so bad ones show up as this call's
  // error, before a listener is opened.
  auto config = tunnel::TlsClientConfig::create(anchors_);
  if (!config) return std::unexpected(config.error());
  tunnel::TlsRelayOptions options;
  options.tls = std::move(*config);
  const std::string server_name = tunnel_server_name(tls);
  // Port 0 asks the system for a free port, so several tunnels can be open side by side.
  options.routes.push_back({0, tls.host, tls.port, server_name});
  auto log = tunnel_log();
  // The callbacks capture by value because the relay goes on calling them after start has
  // returned.
  options.on_listening = [log, tls, server_name](const tunnel::RelayRoute&, std::uint16_t port) {
    log->info("mc tls tunnel listening local_port={} tls_host={} tls_port={} verify_host={}", port,
              tls.host, tls.port, server_name);
  };
  options.on_accept_failed = [log](std::uint16_t, const std::string& e) {
    log->warn("tunnel accept failed e={}", e);
  };
  options.on_relay_failed = [log](std::uint16_t, const std::string& e) {
    log->warn("tunnel relay ended with error e={}", e);
  };
  // Only the launcher's own user's programs: another user of the machine must not reach the
  // server through this user's tunnel.
  options.admit = [](const tunnel::RelayPeer& peer) -> std::expected<bool, std::string> {
    // The peer's end of the connection comes first, so the lookup is for the process that
    // connected and not for the launcher.
    auto owner = platform::find_connection_owner({peer.peer_address, peer.peer_port},
                                                 {peer.local_address, peer.local_port});
    if (!owner) return std::unexpected(owner.error());
    return platform::runs_as_this_user(owner->pid);
  };
  options.on_rejected = [log](const tunnel::RelayPeer& peer) {
    log->warn("tunnel: rejected connection of another user peer_port={}", peer.peer_port);
  };
  options.on_admission_failed = [log](const tunnel::RelayPeer& peer, const std::string& e) {
    log->warn("tunnel: rejected connection — owner not established e={} peer_port={}", e,
              peer.peer_port);
  };
  options.on_too_many = [log](const tunnel::RelayPeer& peer) {
    log->warn("tunnel: rejected connection — too many connections peer_port={}", peer.peer_port);
  };
  auto relay = tunnel::TlsRelay::start(std::move(options));
  if (!relay) return std::unexpected(platform::system_error_text(relay.error().error));
  // Exactly one route was added above, so the first port is the one for this tunnel.
  std::uint16_t port = (*relay)->local_ports().front();
  std::lock_guard lock(mutex_);
  relays_.push_back(std::move(*relay));
  return port;
}

void McTunnels::stop_all() {
  std::vector<std::unique_ptr<tunnel::TlsRelay>> relays;
  {
    std::lock_guard lock(mutex_);
    // Swapping under the lock and stopping outside it keeps a slow stop from blocking start. A
    // second call finds an empty list and does nothing.
    relays.swap(relays_);
  }
  for (auto& r : relays) r->stop();
}

}  // namespace omra::modpack
