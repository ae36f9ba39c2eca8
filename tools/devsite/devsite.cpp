/*
 * Runs the demo site in one process: TLS ports that greet and echo, and three HTTP servers whose
 * requests go to `api`, `files` and `launcher`. `start` loads the saved state and prepares the
 * client and modpack before it creates a server, so handlers find their data ready. If a step
 * fails, the partly built site is destroyed, and its destructor stops the servers that exist.
 * Accounts, community data and releases live in the data folder, while the modpack is held in
 * memory.
 */
#include "devsite.hpp"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "config/config.hpp"
#include "json/writer.hpp"
#include "log/logging.hpp"
#include "platform/file_io.hpp"
#include "site/api_request.hpp"

namespace omra::devsite {

namespace {

namespace fs = std::filesystem;

// The game ports and what their first line says: the login server's and the game servers'.
struct GamePort {
  std::uint16_t port;
  // Ends with a line feed, because the demo clients read up to one.
  const char* banner;
};
// The log line in `start` repeats these ports, and the modpack manifest names 5277, so a change
// here must be made there too.
constexpr GamePort game_ports[] = {
    {5273, "Omra demo login server: connected through the launcher's TLS tunnel\n"},
    {5277, "Omra demo game server 1: connected through the launcher's TLS tunnel\n"},
    {5278, "Omra demo game server 2: connected through the launcher's TLS tunnel\n"},
};

site::Response not_found() { return site::json_answer(404, R"({"error":"not found"})"); }

}  // namespace

std::expected<std::uint16_t, std::string> loopback_port(std::string_view base_url) {
  // The scheme and the address are matched as text, so https or the name localhost is refused.
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!base_url.starts_with(prefix))
    return std::unexpected("not a loopback address of this machine: " + std::string(base_url));
  std::string_view rest = base_url.substr(prefix.size());
  // Without a slash `find` gives npos and the whole rest is kept; with one, "5273/api" becomes
  // "5273".
  rest = rest.substr(0, rest.find('/'));
  unsigned port = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
  // The end check refuses trailing text such as "80x", and an empty port fails to parse. Parsing
  // into a wider type lets 70000 be refused here; the cast alone would turn it into 4464.
  if (ec != std::errc() || end != rest.data() + rest.size() || port == 0 || port > 65535)
    return std::unexpected("no port in " + std::string(base_url));
  return static_cast<std::uint16_t>(port);
}

// community_ is given accounts_, so accounts_ must stay declared before it in the class: members
// are built in that order.
DevSite::DevSite(const DemoKeys& keys, const fs::path& data)
    : keys_(keys),
      data_(data),
      accounts_(site::AccountApi::Options{keys.request_key_hex, data / "accounts.json", true}),
      community_(accounts_, site::CommunityApi::Options{data / "community.json"}) {}

DevSite::~DevSite() { stop(); }

std::expected<std::unique_ptr<DevSite>, std::string> DevSite::start(const DemoKeys& keys,
                                                                    const fs::path& data,
                                                                    const DemoClientFiles& client) {
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return std::unexpected(data.string() + ": " + ec.message());
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<DevSite> site(new DevSite(keys, data));
  if (auto loaded = site->accounts_.load(); !loaded) return std::unexpected(loaded.error());
  if (auto loaded = site->community_.load(); !loaded) return std::unexpected(loaded.error());

  const Config& config = build_config();
  auto demo = site::load_demo_client(client.stage, client.bundle, config.file_host_base_url,
                                     keys.release_seed);
  if (!demo) return std::unexpected("demo client: " + demo.error());
  site->client_ = std::move(*demo);
  auto modpack = make_demo_modpack(config, keys.release_seed);
  if (!modpack) return std::unexpected("demo modpack: " + modpack.error());
  site->modpack_ = std::move(*modpack);
  // The ports come from the URLs in the build's settings, so the servers listen where those URLs
  // point.
  auto api_port = loopback_port(config.api_base_url);
  auto file_port = loopback_port(config.file_host_base_url);
  auto launcher_port = loopback_port(config.launcher_host_url);
  if (!api_port) return std::unexpected("site API: " + api_port.error());
  if (!file_port) return std::unexpected("file host: " + file_port.error());
  if (!launcher_port) return std::unexpected("launcher host: " + launcher_port.error());

  auto log = log::logger("omra_devsite");
  try {
    // The handlers keep this plain pointer. It stays valid when the unique_ptr is returned, since
    // moving that does not move the object.
    DevSite* self = site.get();
    for (const GamePort& game : game_ports) {
      std::string banner = game.banner;
      site->game_ports_.push_back(std::make_unique<site::TlsServer>(
          keys.site_identity, site::TlsServer::Options{0, game.port},
          [banner](site::TlsConnection& connection) {
            // A failed write ends the connection's work; otherwise whatever the client sends comes
            // back to it.
            if (!connection.write(banner)) return;
            site::TlsServer::echo(connection);
          }));
    }
    auto serve = [](std::uint16_t port) {
      return std::make_unique<site::HttpServer>(site::HttpServer::Options{port, false});
    };
    site->api_server_ = serve(*api_port);
    site->api_server_->set_handler([self](const site::Request& r) { return self->api(r); });
    site->file_server_ = serve(*file_port);
    site->file_server_->set_handler([self](const site::Request& r) { return self->files(r); });
    site->launcher_server_ = serve(*launcher_port);
    site->launcher_server_->set_handler(
        [self](const site::Request& r) { return self->launcher(r); });
  } catch (const std::exception& e) {
    // Leaving here destroys `site`, which stops the servers created before the exception.
    return std::unexpected(std::string(e.what()));
  }
  log->info("devsite serving api={} files={} launcher={} game_ports=5273,5277,5278 data={}",
            config.api_base_url, config.file_host_base_url, config.launcher_host_url,
            data.string());
  return site;
}

// Must bear repeated and early calls: the destructor calls it again after an explicit stop, and
// after a failed start some servers are still null.
void DevSite::stop() {
  if (api_server_) api_server_->stop();
  if (file_server_) file_server_->stop();
  if (launcher_server_) launcher_server_->stop();
  for (auto& port : game_ports_) port->stop();
}

site::Response DevSite::api(const site::Request& request) {
  // The first API that gives an answer wins; an empty result passes the request on, and the status
  // page comes last.
  if (auto answer = accounts_.handle(request)) return *answer;
  if (auto answer = community_.handle(request)) return *answer;
  if (site::path_of(request) == "/api/status" && request.method == "GET") {
    // Both demo servers are up; every registered account counts as a player online. The
    // names are those the chat window gives servers 1 and 2, so that both windows agree.
    const std::size_t online = accounts_.account_count();
    json::Writer w;
    w.begin_array();
    for (const char* name : {"Quillmo!", "Testing"}) {
      w.begin_object();
      w.key("name");
      w.string(name);
      w.key("up");
      w.boolean(true);
      w.key("online");
      // The count was read once before the loop, so with three accounts both servers report 3.
      w.u64(online);
      w.end_object();
    }
    w.end_array();
    return site::json_answer(200, w.take());
  }
  return not_found();
}

site::Response DevSite::files(const site::Request& request) {
  // Other methods get the same 404 as an unknown path.
  if (request.method != "GET") return not_found();
  const std::string path(site::path_of(request));
  auto file = [](const fs::path& p, const char* type) {
    // Raises the size limit to 512 MiB for bundles and launchers. The whole file is held in memory
    // while it is served.
    auto bytes = platform::read_small_file(p, 512ull * 1024 * 1024);
    // The error text names the file without its folder.
    if (!bytes)
      return site::Response::text(500, p.filename().string() + ": " + bytes.error().message());
    site::Response r = site::Response::text(200, std::move(*bytes));
    // Replaces the headers that `text` set, leaving the given type as the only one.
    r.headers = {{"Content-Type", type}};
    return r;
  };
  if (path == "/manifest.json") return site::json_answer(200, client_.manifest);
  if (path == "/manifest.json.sig") return site::Response::text(200, client_.manifest_sig);
  if (path == "/client-bundle.7z") return file(client_.bundle, "application/x-7z-compressed");
  if (path.starts_with("/files/")) {
    // The part after the seven characters of "/files/" is a key in the prepared list and is not
    // joined to a folder, so a name outside the list gives 404.
    auto it = client_.files.find(path.substr(7));
    if (it == client_.files.end()) return not_found();
    return file(it->second, "application/octet-stream");
  }
  // Must come before the "/launcher/" prefix below, which would otherwise take updates.json for
  // the name of a payload.
  if (path == "/launcher/updates.json") {
    // Read on every request, so a release published while the site runs is served at once.
    auto list = site::release_list(data_, build_config().file_host_base_url);
    // A list that cannot be read is a server error, while one without releases is reported as not
    // found.
    if (!list) return site::Response::text(500, list.error());
    if (list->empty()) return not_found();
    return site::json_answer(200, *list);
  }
  if (path.starts_with("/launcher/")) {
    // Skips the ten characters of "/launcher/", so the lookup gets the payload name alone.
    auto payload = site::release_payload(data_, std::string_view(path).substr(10));
    if (!payload) return not_found();
    return file(*payload, "application/octet-stream");
  }
  return not_found();
}

site::Response DevSite::launcher(const site::Request& request) {
  if (request.method != "GET") return not_found();
  const std::string path(site::path_of(request));
  if (path == "/") {
    site::Response r = site::Response::text(
        200,
        "<!doctype html><meta charset=\"utf-8\"><title>Omra demo portal</title>"
        "<h1>Omra demo portal</h1><p>The local development site: nothing of a real game "
        "server lives here.</p>");
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return r;
  }
  // The keys are full request paths, so no prefix is cut off. Nothing changes the map after
  // `start`, so requests can read it without a lock.
  auto it = modpack_.files.find(path);
  if (it == modpack_.files.end()) return not_found();
  return site::Response::text(200, it->second);
}

}  // namespace omra::devsite
