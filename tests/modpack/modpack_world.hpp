// A published modpack inside the test process: the launcher host (signed manifests per
// channel, mods, extras, the packed bundle, the mirror with the prebaked loader bundle, the
// game's version files, libraries and assets, a Java runtime whose `bin/java` is a script
// that records how it was started) and the site's join-ticket API, all on one fake server.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "crypto/ed25519.hpp"
#include "formats/enums.hpp"
#include "support/archive_fixture.hpp"
#include "support/fake_http_server.hpp"

namespace omra::test {

std::string sha1_hex(std::string_view bytes);
std::string sha256_of(std::string_view bytes);

struct ModpackKey {
  crypto::Ed25519Seed seed{};
  ModpackKey();
  std::string public_b64() const;
  std::string sign(std::string_view bytes) const;
};

// The stand-in `bin/java`: answers "-version" with major 21 (or `major`); otherwise writes
// its arguments (one a line), its folder and its environment next to itself in the game
// folder, prints lines on both outputs (one in cp1251), lives `MC_STANDIN_LIFETIME` seconds
// (default 4) and exits with 3.
std::string java_standin_script(int major = 21);

class ModpackWorld {
 public:
  explicit ModpackWorld(const std::filesystem::path& work);

  FakeHttpServer& server() { return server_; }
  std::string url(std::string_view path = "") const { return server_.url(path); }

  void put(const std::string& path, std::string bytes);
  void put(const std::string& path, FakeResponse response);
  std::size_t requests_for(const std::string& path) const;
  std::size_t requests_starting(const std::string& prefix) const;
  std::size_t total_requests() const;

  // Mods by file name, served under /mods/.
  std::map<std::string, std::string> mods;
  // Whether the manifest carries the bundle (packed from `mods` by `publish`).
  bool with_bundle = true;
  // Bytes after the bundle's xz stream, counted in its size and digest.
  std::string bundle_trailer;
  // The unpacked size the manifest declares for the bundle; nothing: the true one.
  std::optional<std::uint64_t> bundle_unpacked_size;
  // Whether the asset index declares each object's size.
  bool asset_sizes = true;
  // The size the vanilla version file declares for the client jar; nothing: none.
  std::optional<std::uint64_t> client_jar_size;
  std::string tls_host;  // non-empty: the manifest's server asks for a tunnel to it
  std::uint16_t tls_port = 0;
  std::string verify_host;
  // Signs and serves the manifest of `channel` and every file it names.
  void publish(formats::Channel channel = formats::Channel::stable);
  // The manifest text last published.
  const std::string& manifest_text() const { return manifest_; }

  Config config() const;
  const ModpackKey& key() const { return key_; }

  // The asset objects served, by hash.
  std::map<std::string, std::string> assets;

  static constexpr const char* loader_version = "21.1.1";
  static constexpr const char* vanilla_id = "1.21.1";
  static constexpr const char* ticket = "TICKET-0123456789";

 private:
  std::filesystem::path work_;
  ModpackKey key_;
  std::string manifest_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeResponse> answers_;
  FakeHttpServer server_;
};

}  // namespace omra::test
