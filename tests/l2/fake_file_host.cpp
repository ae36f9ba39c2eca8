/*
 * Answers HTTP requests from a map of canned responses keyed by decoded path, and fills that map
 * from a described client release. Publishing packs the release with 7z, builds the manifest
 * around the archive's hash and size, signs that exact text and stores every piece. A test can
 * then overwrite or remove one answer to break a single step. The handler and the map's writers
 * share one mutex, so answers may change while requests are served. Request counts come from the
 * server's own record, not from the map.
 */
#include "fake_file_host.hpp"

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/hex.hpp"
#include "json/writer.hpp"
#include "support/archive_fixture.hpp"
#include "text/utf8_path.hpp"

namespace omra::test {

namespace fs = std::filesystem;

TestReleaseKey::TestReleaseKey() {
  // The seed is fixed, so every default-built key is the same key pair: 0x42, 0x45, 0x48 and so on
  // up to 0x9F for the 32nd byte. A test that needs a different key has to change the seed.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x42 + i * 3);
}

std::string TestReleaseKey::public_b64() const {
  auto pk = crypto::ed25519_public_key(seed);
  return crypto::base64_encode(std::span<const std::uint8_t>(pk.data(), pk.size()));
}

std::string TestReleaseKey::sign(std::string_view bytes) const {
  auto digest = crypto::sha256(bytes);
  auto sig =
      crypto::ed25519_sign(seed, std::span<const std::uint8_t>(digest.data(), digest.size()));
  // The line end is part of the served signature, so a reader has to accept base64 followed by a
  // newline.
  return crypto::base64_encode(std::span<const std::uint8_t>(sig.data(), sig.size())) + "\n";
}

std::string sha256_hex(std::string_view bytes) {
  return crypto::digest_hex(crypto::DigestAlgorithm::sha256, bytes);
}

void ClientRelease::write_to(const fs::path& folder, bool with_root) const {
  fs::path base = with_root && !root_dir.empty() ? folder / root_dir : folder;
  for (const auto& [path, content] : files) {
    fs::path p = base / text::path_from_utf8(path);
    fs::create_directories(p.parent_path());
    write_file(p, content);
    // The comparison uses the manifest spelling of the path, before conversion. The run bit is
    // added to the existing permissions, so that the packed client can be started once unpacked.
    if (path == exe) fs::permissions(p, fs::perms::owner_exec, fs::perm_options::add);
  }
}

namespace {

// The path as a file host serves it: percent escapes decoded.
std::string decoded_target(std::string_view target) {
  std::string out;
  for (std::size_t i = 0; i < target.size(); ++i) {
    // "%20" becomes the single byte 0x20, and the index skips both digits. A '%' with fewer than
    // two characters behind it is copied as it stands.
    if (target[i] == '%' && i + 2 < target.size()) {
      out.push_back(
          static_cast<char>(std::stoi(std::string(target.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(target[i]);
    }
  }
  return out;
}

}  // namespace

FakeFileHost::FakeFileHost() {
  // The lambda reads the map through `this`. The server is the last member declared, so it is
  // destroyed before the map and the mutex. The answer is copied out while the lock is still held.
  server_.set_handler([this](const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(decoded_target(r.target));
    if (it == answers_.end()) return FakeResponse::text(404, "not found");
    return it->second;
  });
}

void FakeFileHost::put(const std::string& path, std::string bytes) {
  put(path, FakeResponse::text(200, std::move(bytes)));
}

void FakeFileHost::put(const std::string& path, FakeResponse response) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(response);
}

void FakeFileHost::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  answers_.erase(path);
}

namespace {

std::string json_text(std::string_view s) {
  std::string out;
  // The appended text carries its own quotes, so callers add none around it. Hashes are plain hex
  // and are quoted by hand instead.
  json::append_quoted(out, s);
  return out;
}

std::string file_list(const std::map<std::string, std::string>& files) {
  std::string out = "[";
  bool first = true;
  // The map iterates in path order, which fixes the index of each entry in the manifest:
  // "../escape.dat" comes before "l2.exe" and becomes files[0].
  for (const auto& [path, content] : files) {
    if (!first) out += ",";
    first = false;
    out += "{\"path\":" + json_text(path) + ",\"hash\":\"" + sha256_hex(content) +
           "\",\"size\":" + std::to_string(content.size()) + "}";
  }
  return out + "]";
}

// What the published archive unpacks to: the files and the seed files inside it.
std::uint64_t unpacked_size(const ClientRelease& release) {
  std::uint64_t total = 0;
  for (const auto& [path, content] : release.files) total += content.size();
  for (const auto& [path, content] : release.seed_files) total += content.size();
  return total;
}

}  // namespace

std::string FakeFileHost::manifest_for(const ClientRelease& release,
                                       std::string_view bundle) const {
  // This only builds text and publishes nothing. The bundle may be any bytes: passing "bundle"
  // gives size 6 and the hash of those six characters, which is enough for tests that never
  // download it.
  return "{\"schema\":1,\"client\":\"l2\",\"version\":" + json_text(release.version) +
         ",\"exe\":" + json_text(release.exe) +
         ",\"server\":{\"host\":\"127.0.0.1\",\"login_port\":2106,\"game_port\":7777}" +
         ",\"bundle\":{\"url\":" + json_text(url("/client-bundle.7z")) + ",\"hash\":\"" +
         sha256_hex(bundle) + "\",\"size\":" + std::to_string(bundle.size()) +
         ",\"uncompressed_size\":" + std::to_string(unpacked_size(release)) +
         ",\"compression\":\"7z\",\"root_dir\":" + json_text(release.root_dir) + "}" +
         ",\"files_base_url\":" + json_text(url("/files/")) +
         ",\"files\":" + file_list(release.files) +
         ",\"seed_files\":" + file_list(release.seed_files) + "}";
}

std::string FakeFileHost::publish(const ClientRelease& release, const fs::path& work,
                                  const TestReleaseKey* key) {
  fs::path tree = work / "bundle-tree";
  // Files left from an earlier publish in the same work folder would otherwise be packed too.
  fs::remove_all(tree);
  fs::create_directories(tree);
  release.write_to(tree, true);
  // write_to leaves the seed files out, so they are added here below the same root folder.
  for (const auto& [path, content] : release.seed_files) {
    fs::path p =
        (release.root_dir.empty() ? tree : tree / release.root_dir) / text::path_from_utf8(path);
    fs::create_directories(p.parent_path());
    write_file(p, content);
  }
  fs::path archive = work / "client-bundle.7z";
  seven_zip_folder(tree, archive);
  std::string bundle = read_file(archive);
  // Only the tree goes. The archive stays in the work folder, where a test can read it again to
  // build a variant answer.
  fs::remove_all(tree);

  // The archive must exist before this, since its hash and size go into the manifest, and the text
  // must be final before it is signed.
  std::string manifest = manifest_for(release, bundle);
  put("/manifest.json", manifest);
  if (key) put("/manifest.json.sig", key->sign(manifest));
  put("/client-bundle.7z", bundle);
  // Existing answers are replaced but none are removed, so paths from an earlier release stay
  // available, as does an old signature when no key is given. The stored path is unescaped,
  // matching the decoded lookup.
  for (const auto& [path, content] : release.files) put("/files/" + path, content);
  for (const auto& [path, content] : release.seed_files) put("/files/" + path, content);
  return manifest;
}

std::vector<std::string> FakeFileHost::requested() const {
  std::vector<std::string> out;
  for (const auto& r : server_.requests()) out.push_back(decoded_target(r.target));
  return out;
}

std::size_t FakeFileHost::requests_for(const std::string& path) const {
  std::size_t n = 0;
  // Targets are decoded as in the handler, so the path is given with plain characters, not percent
  // escapes. Requests answered with an error count as well.
  for (const auto& r : server_.requests())
    if (decoded_target(r.target) == path) ++n;
  return n;
}

Config FakeFileHost::config(const TestReleaseKey* key) const {
  Config c = build_config();
  c.file_host_base_url = url("");
  c.api_base_url = url("");
  c.release_pubkey_b64 = key ? key->public_b64() : "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  return c;
}

}  // namespace omra::test
