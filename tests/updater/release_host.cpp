/*
 * Builds signed release lists and answers HTTP requests for them from a table of canned responses.
 * Tests fill the table through `serve`, and the server's handler looks up each request there under
 * the same mutex. `config` publishes the public half of the seed that `sign` uses, so signatures
 * made here verify against that configuration.
 */
#include "updater/release_host.hpp"

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "json/writer.hpp"

namespace omra::test {

TestReleaseKey::TestReleaseKey() {
  // Fixed bytes, 0xA0, 0xA1 and so on up to 0xBF for the 32-byte seed, give the same key pair in
  // every run.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xA0 + i);
}

std::string TestReleaseKey::public_key_b64() const {
  auto pk = crypto::ed25519_public_key(seed);
  return crypto::base64_encode(std::span<const std::uint8_t>(pk));
}

std::string TestReleaseKey::sign(std::string_view payload) const {
  // The digest itself is the Ed25519 message, so this signature does not verify against the raw
  // payload, nor one from `sign_raw` against the digest.
  auto digest = crypto::sha256(payload);
  auto sig = crypto::ed25519_sign(seed, std::span<const std::uint8_t>(digest));
  return crypto::base64_encode(std::span<const std::uint8_t>(sig));
}

std::string TestReleaseKey::sign_raw(std::string_view payload) const {
  auto sig = crypto::ed25519_sign(seed, payload);
  return crypto::base64_encode(std::span<const std::uint8_t>(sig));
}

ReleaseHost::ReleaseHost() {
  server_.set_handler([this](const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(request.target);
    if (it == routes_.end()) return FakeResponse::text(404, "not here");
    // Copied out while the lock is held, so a later `serve` cannot change a response being sent.
    return it->second;
  });
}

std::string ReleaseHost::base() const { return server_.url("/launcher"); }

Config ReleaseHost::config() const {
  Config c;
  c.product_name = "Omra Launcher";
  c.version = "0.1.24";
  c.file_host_base_url = server_.url("");
  c.release_pubkey_b64 = key_.public_key_b64();
  return c;
}

void ReleaseHost::serve(const std::string& path, FakeResponse response) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier response for the same path, so a test can change its answer midway.
  routes_.insert_or_assign(path, std::move(response));
}

void ReleaseHost::serve_list(std::string_view json) {
  serve("/launcher/updates.json", FakeResponse::text(200, std::string(json)));
}

std::string ReleaseHost::list_json(std::string_view version, std::string_view url,
                                   std::string_view sig) {
  auto q = [](std::string_view s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
  };
  return "{\"version\":" + q(version) +
         ",\"notes\":\"Notes\",\"platforms\":{\"windows-x86_64\":{\"url\":" + q(url) +
         ",\"sig\":" + q(sig) + "}}}";
}

std::size_t ReleaseHost::requests_for(std::string_view path) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests())
    if (r.target == path) ++n;
  return n;
}

}  // namespace omra::test
