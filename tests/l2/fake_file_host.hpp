// The file host of the game client inside the test process: a manifest signed with a test
// release key, a 7z bundle packed by 7zz from the test's own client files, single files, and
// any answer a test wants for a path (statuses, cut-off bodies).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "crypto/ed25519.hpp"
#include "support/fake_http_server.hpp"

namespace omra::test {

// A release key made for tests only.
struct TestReleaseKey {
  crypto::Ed25519Seed seed{};

  TestReleaseKey();
  std::string public_b64() const;
  // The `.sig` text: base64 of the signature over the SHA-256 digest of `bytes`.
  std::string sign(std::string_view bytes) const;
};

std::string sha256_hex(std::string_view bytes);

// The files of one client release, by manifest path.
struct ClientRelease {
  std::string version = "1.0.0";
  std::string exe = "l2.exe";
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> seed_files;
  std::string root_dir;

  // Writes every file (not the seed files) under `folder`, below `root_dir` when set.
  void write_to(const std::filesystem::path& folder, bool with_root = false) const;
};

class FakeFileHost {
 public:
  FakeFileHost();

  // Exactly these bytes for GET `path`.
  void put(const std::string& path, std::string bytes);
  void put(const std::string& path, FakeResponse response);
  void remove(const std::string& path);

  // The release's manifest at /manifest.json (signed at /manifest.json.sig when `key` is
  // given), its files under /files/, and the bundle at /client-bundle.7z packed from the
  // release (with `root_dir` inside) in `work`. Returns the manifest text.
  std::string publish(const ClientRelease& release, const std::filesystem::path& work,
                      const TestReleaseKey* key);
  // The manifest text for a release whose bundle bytes are `bundle`.
  std::string manifest_for(const ClientRelease& release, std::string_view bundle) const;

  std::string url(std::string_view path = "") const { return server_.url(path); }
  // The request targets, in arrival order.
  std::vector<std::string> requested() const;
  std::size_t requests_for(const std::string& path) const;

  // The build's settings pointed at this host, with `key` as the release key when given.
  Config config(const TestReleaseKey* key) const;

  FakeHttpServer& server() { return server_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, FakeResponse> answers_;
  FakeHttpServer server_;
};

}  // namespace omra::test
