// A file host for the update tests: `updates.json` and launcher downloads under
// "/launcher", served from this process on 127.0.0.1, and the release key that signs them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "crypto/ed25519.hpp"
#include "support/fake_http_server.hpp"

namespace omra::test {

// A key pair made for the tests; the Config of `ReleaseHost` carries its public half.
struct TestReleaseKey {
  crypto::Ed25519Seed seed{};

  TestReleaseKey();
  std::string public_key_b64() const;
  // The release signature: over the SHA-256 digest of `payload`, padded base64.
  std::string sign(std::string_view payload) const;
  // What a careless publisher might do instead: sign the bytes themselves.
  std::string sign_raw(std::string_view payload) const;
};

class ReleaseHost {
 public:
  ReleaseHost();

  // "http://127.0.0.1:{port}/launcher".
  std::string base() const;
  // A build configured for this host: version "0.1.24" and the test key.
  Config config() const;

  // Serves `response` for the path (e.g. "/launcher/updates.json"); other paths answer 404.
  void serve(const std::string& path, FakeResponse response);
  void serve_list(std::string_view json);
  // A release list naming one download for this platform.
  static std::string list_json(std::string_view version, std::string_view url,
                               std::string_view sig);

  // How many requests asked for the path.
  std::size_t requests_for(std::string_view path) const;

  FakeHttpServer& server() { return server_; }
  const TestReleaseKey& key() const { return key_; }

 private:
  TestReleaseKey key_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeResponse, std::less<>> routes_;
  // Last, so that it is destroyed first: its threads read the routes until they have ended.
  FakeHttpServer server_;
};

}  // namespace omra::test
