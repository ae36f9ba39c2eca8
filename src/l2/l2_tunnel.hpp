// The game client's local TLS tunnel: the client is pointed at 127.0.0.1, and each of its
// connections to the login and game ports is carried over TLS to the site host. Only
// connections opened by the game client's own executable are admitted.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "platform/connection_owner.hpp"

namespace spdlog {
class logger;
}

namespace omra::l2 {

struct TunnelPort {
  // Listened on at 127.0.0.1 (0: a port the system picks).
  std::uint16_t local_port = 0;
  // The site host's port the connection is carried to.
  std::uint16_t tls_port = 0;
};

inline constexpr std::array<TunnelPort, 3> l2_tunnel_ports{
    {{2106, 5273}, {7777, 5277}, {7778, 5278}}};

// The file name of the game client's executable.
inline constexpr std::string_view l2_client_image = "l2.exe";

inline constexpr std::string_view l2_tunnel_log_target = "quillmoor_launcher_lib::l2_tunnel";

struct L2TunnelOptions {
  // The TCP connect target and the name the server's certificate must be valid for.
  std::string site_host;
  std::vector<TunnelPort> ports{l2_tunnel_ports.begin(), l2_tunnel_ports.end()};
  // PEM text of the trust anchors; empty: the public roots built into the launcher.
  std::string trust_anchors_pem;
  // Connections are admitted only from a program whose executable has this file name.
  std::string client_image{l2_client_image};
  // Null: the logger of `l2_tunnel_log_target`.
  std::shared_ptr<spdlog::logger> logger;
};

// The tunnel as this build runs it: the build's site host, the fixed ports, the built-in
// roots, the game client's executable.
L2TunnelOptions l2_tunnel_options(const Config& config);

// Whether an executable path names the client image: the part after the last "\" or "/",
// compared with `client_image` regardless of ASCII letter case. An empty last part never
// matches.
bool is_l2_image(std::string_view image_path, std::string_view client_image = l2_client_image);

// Whether the process that opened the connection accepted from `peer` on `local` runs the
// client image. A connection whose owner cannot be established counts as another program's.
bool is_l2_connection(platform::Ipv4Endpoint peer, platform::Ipv4Endpoint local,
                      std::string_view client_image = l2_client_image);

// One tunnel: the listeners of every port row with their accept loops and relays, running on
// the tunnel's own threads until `stop` or destruction.
class L2Tunnel {
 public:
  explicit L2Tunnel(L2TunnelOptions options);
  ~L2Tunnel();
  L2Tunnel(const L2Tunnel&) = delete;
  L2Tunnel& operator=(const L2Tunnel&) = delete;

  // Binds every row's listener, then starts accepting. Does nothing once running. Fails with
  // "tls config: {e}" or "не удалось занять локальный порт {port}: {e} (запущен другой
  // клиент/лончер?)"; a failed start leaves no port bound.
  std::expected<void, std::string> start();

  // Closes the listeners and every relayed connection and joins the tunnel's threads.
  void stop();

  // True between a successful start and stop: every listener accepts connections.
  bool listening() const;
  // The listening ports in row order; empty when not listening.
  std::vector<std::uint16_t> local_ports() const;
  // Connections being relayed.
  std::size_t active_connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The tunnel that Play starts: made on the first start, started at most once while it runs
// (later calls succeed at once), until `stop` or the holder's end.
class L2TunnelHolder {
 public:
  explicit L2TunnelHolder(L2TunnelOptions options);
  ~L2TunnelHolder();
  L2TunnelHolder(const L2TunnelHolder&) = delete;
  L2TunnelHolder& operator=(const L2TunnelHolder&) = delete;

  std::expected<void, std::string> start();
  void stop();

 private:
  std::mutex mutex_;
  L2TunnelOptions options_;
  std::unique_ptr<L2Tunnel> tunnel_;
};

}  // namespace omra::l2
