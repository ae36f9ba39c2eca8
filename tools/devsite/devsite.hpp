// The whole local site of a demo build: the site API, the file host, the launcher host and
// the game ports, each on the loopback port the build's settings name, with their state in
// one data folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo_keys.hpp"
#include "demo_modpack.hpp"
#include "site/account_api.hpp"
#include "site/community_api.hpp"
#include "site/demo_content.hpp"
#include "site/http_server.hpp"
#include "site/tls_server.hpp"

namespace omra::devsite {

// The port of a "http://127.0.0.1:PORT" base URL, or the error that says why it is none.
std::expected<std::uint16_t, std::string> loopback_port(std::string_view base_url);

// Where the build put the demo client: its staged files and the bundle packed from them.
struct DemoClientFiles {
  std::filesystem::path stage;
  std::filesystem::path bundle;
};

class DevSite {
 public:
  static std::expected<std::unique_ptr<DevSite>, std::string> start(
      const DemoKeys& keys, const std::filesystem::path& data, const DemoClientFiles& client);
  ~DevSite();

  void stop();

 private:
  DevSite(const DemoKeys& keys, const std::filesystem::path& data);
  site::Response api(const site::Request& request);
  site::Response files(const site::Request& request);
  site::Response launcher(const site::Request& request);

  DemoKeys keys_;
  std::filesystem::path data_;
  site::AccountApi accounts_;
  site::CommunityApi community_;
  site::DemoClient client_;
  DemoModpack modpack_;
  // Last, so that they stop before what their threads read goes away.
  std::vector<std::unique_ptr<site::TlsServer>> game_ports_;
  std::unique_ptr<site::HttpServer> api_server_;
  std::unique_ptr<site::HttpServer> file_server_;
  std::unique_ptr<site::HttpServer> launcher_server_;
};

}  // namespace omra::devsite
