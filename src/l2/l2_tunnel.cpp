#include "l2/l2_tunnel.hpp"

#include <openssl/ssl.h>
#include <spdlog/spdlog.h>

#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include "log/logging.hpp"
#include "platform/system_error_text.hpp"
#include "text/ascii.hpp"
#include "tunnel/tls_relay.hpp"
#include "tunnel/tunnel_trust.hpp"

namespace omra::l2 {

L2TunnelOptions l2_tunnel_options(const Config& config) {
  L2TunnelOptions options;
  options.site_host = config.site_host;
  // Only test and demo builds name an extra authority; a release build trusts the built-in
  // roots alone.
  if (!config.extra_ca_file.empty())
    options.trust_anchors_pem = tunnel::tunnel_trust_anchors_pem(config.extra_ca_file);
  return options;
}

bool is_l2_image(std::string_view image_path, std::string_view client_image) {
  auto cut = image_path.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? image_path : image_path.substr(cut + 1);
  return !name.empty() && text::equals_ignoring_ascii_case(name, client_image);
}

namespace {

// Whether the connection's owner runs the client image, or why its owner is not established.
std::expected<bool, std::string> owner_is_client(platform::Ipv4Endpoint peer,
                                                 platform::Ipv4Endpoint local,
                                                 std::string_view client_image) {
  auto owner = platform::find_connection_owner(peer, local);
  if (!owner) return std::unexpected(owner.error());
  return is_l2_image(owner->executable, client_image);
}

}  // namespace

bool is_l2_connection(platform::Ipv4Endpoint peer, platform::Ipv4Endpoint local,
                      std::string_view client_image) {
  auto is_client = owner_is_client(peer, local, client_image);
  if (!is_client) {
    log::logger(l2_tunnel_log_target)
        ->debug("l2 tunnel: owner not established e={}", is_client.error());
    return false;
  }
  return *is_client;
}

struct L2Tunnel::State {
  L2TunnelOptions options;
  std::shared_ptr<spdlog::logger> log;
  std::mutex mutex;
  std::unique_ptr<tunnel::TlsRelay> relay;
};

L2Tunnel::L2Tunnel(L2TunnelOptions options) : state_(std::make_unique<State>()) {
  state_->log = options.logger ? options.logger : log::logger(l2_tunnel_log_target);
  state_->options = std::move(options);
}

L2Tunnel::~L2Tunnel() { stop(); }

std::expected<void, std::string> L2Tunnel::start() {
  std::lock_guard lock(state_->mutex);
  if (state_->relay) return {};
  const L2TunnelOptions& options = state_->options;

  std::string_view anchors = options.trust_anchors_pem.empty() ? tunnel::builtin_trust_roots_pem()
                                                               : options.trust_anchors_pem;
  auto tls = tunnel::TlsClientConfig::create(anchors);
  if (!tls) return std::unexpected("tls config: " + tls.error());

  tunnel::TlsRelayOptions relay;
  relay.tls = std::move(*tls);
  for (const TunnelPort& port : options.ports)
    relay.routes.push_back({port.local_port, options.site_host, port.tls_port, options.site_host});

  std::shared_ptr<spdlog::logger> log = state_->log;
  relay.on_listening = [log](const tunnel::RelayRoute& route, std::uint16_t bound_port) {
    log->info("l2 tls tunnel listening local_port={} tls_port={}", bound_port, route.upstream_port);
  };
  relay.on_accept_failed = [log](std::uint16_t local_port, const std::string& e) {
    log->warn("l2 tunnel accept failed e={} local_port={}", e, local_port);
  };
  relay.on_rejected = [log](const tunnel::RelayPeer& peer) {
    log->warn("l2 tunnel: rejected connection — not l2.exe peer_port={} local_port={}",
              peer.peer_port, peer.local_port);
  };
  relay.on_relay_failed = [log](std::uint16_t local_port, const std::string& e) {
    log->warn("l2 tunnel relay ended e={} local_port={}", e, local_port);
  };
  // A connection whose owner cannot be established is refused as well, but logged with the
  // reason: at the descriptor limit it is no other program's.
  relay.on_admission_failed = [log](const tunnel::RelayPeer& peer, const std::string& e) {
    log->warn(
        "l2 tunnel: rejected connection — owner not established e={} peer_port={} "
        "local_port={}",
        e, peer.peer_port, peer.local_port);
  };
  relay.on_too_many = [log](const tunnel::RelayPeer& peer) {
    log->warn("l2 tunnel: rejected connection — too many connections peer_port={} local_port={}",
              peer.peer_port, peer.local_port);
  };
  relay.admit = [image = options.client_image](const tunnel::RelayPeer& peer) {
    return owner_is_client({peer.peer_address, peer.peer_port},
                           {peer.local_address, peer.local_port}, image);
  };

  auto started = tunnel::TlsRelay::start(std::move(relay));
  if (!started && started.error().thread_refused)
    return std::unexpected("tunnel threads: " + platform::system_error_text(started.error().error));
  if (!started)
    return std::unexpected(
        "не удалось занять локальный порт " + std::to_string(started.error().local_port) + ": " +
        platform::system_error_text(started.error().error) + " (запущен другой клиент/лончер?)");
  state_->relay = std::move(*started);
  return {};
}

void L2Tunnel::stop() {
  std::unique_ptr<tunnel::TlsRelay> relay;
  {
    std::lock_guard lock(state_->mutex);
    relay = std::move(state_->relay);
  }
  if (relay) relay->stop();
}

bool L2Tunnel::listening() const {
  std::lock_guard lock(state_->mutex);
  return state_->relay != nullptr;
}

std::vector<std::uint16_t> L2Tunnel::local_ports() const {
  std::lock_guard lock(state_->mutex);
  if (!state_->relay) return {};
  return state_->relay->local_ports();
}

std::size_t L2Tunnel::active_connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->relay ? state_->relay->active_relays() : 0;
}

L2TunnelHolder::L2TunnelHolder(L2TunnelOptions options) : options_(std::move(options)) {}

L2TunnelHolder::~L2TunnelHolder() { stop(); }

std::expected<void, std::string> L2TunnelHolder::start() {
  std::lock_guard lock(mutex_);
  if (!tunnel_) tunnel_ = std::make_unique<L2Tunnel>(options_);
  return tunnel_->start();
}

void L2TunnelHolder::stop() {
  std::lock_guard lock(mutex_);
  if (tunnel_) tunnel_->stop();
}

}  // namespace omra::l2
