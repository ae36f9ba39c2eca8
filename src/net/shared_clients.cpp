#include "net/shared_clients.hpp"

#include <memory>
#include <mutex>

#include "config/config.hpp"

namespace omra::net {

namespace {

using namespace std::chrono_literals;

ClientOptions launcher_options() {
  ClientOptions options;
  options.user_agent = launcher_user_agent();
  options.ca_file = build_config().extra_ca_file;
  return options;
}

// Built once and never destroyed: transfers may still run on other threads while the
// process ends, and the connection cache must outlive them.
const Client& shared(std::once_flag& once, Client*& slot, ClientOptions (*make)()) {
  std::call_once(once, [&] { slot = new Client(make()); });
  return *slot;
}

}  // namespace

std::string launcher_user_agent() { return "QuillmoorLauncher/" + build_config().version; }

namespace {

// The API and chat clients are alike but kept apart, so that neither waits on the other's
// connections.
ClientOptions site_api_options() {
  auto options = launcher_options();
  options.total_timeout = 15s;
  return options;
}

}  // namespace

const Client& api_client() {
  static std::once_flag once;
  static Client* client = nullptr;
  return shared(once, client, site_api_options);
}

const Client& chat_client() {
  static std::once_flag once;
  static Client* client = nullptr;
  return shared(once, client, site_api_options);
}

ClientOptions download_client_options() {
  auto options = launcher_options();
  options.connect_timeout = 30s;
  options.min_rate = 1024;
  options.min_rate_window = 60s;
  options.max_redirects = 10;
  return options;
}

const Client& download_client() {
  static std::once_flag once;
  static Client* client = nullptr;
  return shared(once, client, download_client_options);
}

const Client& stream_client() {
  static std::once_flag once;
  static Client* client = nullptr;
  return shared(once, client, [] {
    // No time-out: a stream may stay quiet for as long as it likes. Keep-alive probes tell a
    // quiet stream from a connection whose peer is gone without closing it.
    auto options = launcher_options();
    options.tcp_keepalive = 15s;
    return options;
  });
}

}  // namespace omra::net
