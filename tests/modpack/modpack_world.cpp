/*
 * Builds a complete modpack out of strings and small archives and serves it from an in-process
 * HTTP server, so a launcher can be run against it. Tests fill the public fields, then call
 * `publish`, which reads them once, computes each digest from the bytes it serves and signs the
 * finished manifest. Everything lands in one map from path to answer, guarded by a mutex because
 * the server's handler reads it. `config` then points a client at this server and at the key that
 * signed. Later changes to the fields need another `publish`.
 */
#include "modpack_world.hpp"

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "modpack/modpack_launch.hpp"

namespace omra::test {

namespace fs = std::filesystem;

std::string sha1_hex(std::string_view bytes) {
  return crypto::digest_hex(crypto::DigestAlgorithm::sha1, bytes);
}

std::string sha256_of(std::string_view bytes) {
  return crypto::digest_hex(crypto::DigestAlgorithm::sha256, bytes);
}

ModpackKey::ModpackKey() {
  // A fixed pattern, so signatures are the same in every run: the bytes go 23, 28, 33 and so on,
  // and the last of 32 is 178, still within a byte.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0x17 + i * 5);
}

std::string ModpackKey::public_b64() const {
  auto pk = crypto::ed25519_public_key(seed);
  return crypto::base64_encode(std::span<const std::uint8_t>(pk.data(), pk.size()));
}

// Signs the raw SHA-256 digest and not the text itself, so a verifier has to hash the bytes first.
// The result is base64 with a closing newline, the form served as a `.sig` file.
std::string ModpackKey::sign(std::string_view bytes) const {
  auto digest = crypto::sha256(bytes);
  auto sig =
      crypto::ed25519_sign(seed, std::span<const std::uint8_t>(digest.data(), digest.size()));
  return crypto::base64_encode(std::span<const std::uint8_t>(sig.data(), sig.size())) + "\n";
}

// For 21 the version line reads `openjdk version "21.0.2"`. It goes to stderr after an unrelated
// line, so a reader that takes only the first line misses it. The octal escapes keep a doubled
// backslash because the shell's `printf` must decode them; the resulting bytes are not valid UTF-8
// and the line ends in CR LF.
std::string java_standin_script(int major) {
  return "#!/bin/sh\n"
         "if [ \"$1\" = \"-version\" ]; then\n"
         "  echo 'Picked up JAVA_TOOL_OPTIONS: none' >&2\n"
         "  echo 'openjdk version \"" +
         std::to_string(major) +
         ".0.2\" 2024-01-16' >&2\n"
         "  exit 0\n"
         "fi\n"
         "printf '%s\\n' \"$@\" > java-args.txt\n"
         "pwd > java-cwd.txt\n"
         "env > java-env.txt\n"
         "echo 'game started'\n"
         "echo 'to stderr' >&2\n"
         "printf '\\317\\360\\350\\342\\345\\362 cp1251\\r\\n'\n"
         "echo 'after cp1251'\n"
         "sleep \"${MC_STANDIN_LIFETIME:-4}\"\n"
         "exit 3\n";
}

// The world's documents name the outside hosts by short names; they are written with the
// published name of each role, as the real documents are, whatever this build was configured
// with, so a build whose mirrored hosts differ from them fetches from the outside host and fails.
std::string real_hosts(std::string s) {
  // Order matters: "launchermeta.test" contains "meta.test", so with the shorter name first it
  // would turn into "launcherpiston-meta.mojang.com".
  const std::pair<const char*, const char*> names[] = {
      {"maven.test", "maven.neoforged.net"},
      {"launchermeta.test", "launchermeta.mojang.com"},
      {"meta.test", "piston-meta.mojang.com"},
      {"data.test", "piston-data.mojang.com"},
      {"libraries.test", "libraries.minecraft.net"},
      {"resources.test", "resources.download.minecraft.net"}};
  for (const auto& [from, to] : names) {
    const std::string f = from, t = to;
    // Resumes after the inserted text, so a replacement is not searched again for the same name.
    for (std::size_t at = 0; (at = s.find(f, at)) != std::string::npos; at += t.size())
      s.replace(at, f.size(), t);
  }
  return s;
}

ModpackWorld::ModpackWorld(const fs::path& work) : work_(work) {
  // The handler captures `this` and uses `mutex_` and `answers_`; `server_` is declared after both
  // and is therefore destroyed before them. Method and body of a request are not looked at.
  server_.set_handler([this](const RecordedRequest& r) {
    // The query is dropped before the lookup: "/a?x=1" is answered as "/a". Without a '?', `find`
    // gives `npos` and the whole target stays.
    std::string path = r.target.substr(0, r.target.find('?'));
    std::lock_guard lock(mutex_);
    auto it = answers_.find(path);
    if (it == answers_.end()) return FakeResponse::text(404, "not here");
    return it->second;
  });
}

void ModpackWorld::put(const std::string& path, std::string bytes) {
  put(path, FakeResponse::text(200, std::move(bytes)));
}

// A later `put` on the same path replaces the answer, so a test can override one file after
// `publish`. Only the path gets the published host names; a body that names hosts must go through
// `real_hosts` before it is passed in.
void ModpackWorld::put(const std::string& path, FakeResponse response) {
  std::lock_guard lock(mutex_);
  answers_[real_hosts(path)] = std::move(response);
}

// Takes the short host names just as `put` does, and counts requests whatever their query.
std::size_t ModpackWorld::requests_for(const std::string& path) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests())
    if (r.target.substr(0, r.target.find('?')) == real_hosts(path)) ++n;
  return n;
}

// Unlike `requests_for`, the prefix is compared as given: it has to carry the published host names
// already, and the query is part of the compared target.
std::size_t ModpackWorld::requests_starting(const std::string& prefix) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests())
    if (r.target.rfind(prefix, 0) == 0) ++n;
  return n;
}

std::size_t ModpackWorld::total_requests() const { return server_.request_count(); }

Config ModpackWorld::config() const {
  Config c = build_config();
  c.launcher_host_url = url("");
  c.api_base_url = url("");
  c.release_pubkey_b64 = key_.public_b64();
  return c;
}

// Earlier answers are not removed, so a file dropped from `mods` stays reachable after a second
// call, though the new manifest no longer names it.
void ModpackWorld::publish(formats::Channel channel) {
  const std::string name = std::string("neoforge-") + loader_version;
  const std::string lib_loader = "loader library bytes";
  const std::string lib_vanilla = "vanilla library bytes";
  const std::string lib_maven = "maven library bytes";
  const std::string client_jar = "client jar bytes";

  const std::string loader_json =
      R"({"id":")" + name + R"(","inheritsFrom":")" + vanilla_id +
      R"(","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
      R"("arguments":{"jvm":["-Dloader.dir=${library_directory}","-cp","${classpath}"],)"
      R"("game":["--launchTarget","forgeclient"]},)"
      R"("libraries":[{"name":"net.neoforged:loader:1.0","downloads":{"artifact":{)"
      R"("path":"net/neoforged/loader/1.0/loader-1.0.jar",)"
      R"("url":"https://maven.test/net/neoforged/loader/1.0/loader-1.0.jar","sha1":")" +
      sha1_hex(lib_loader) +
      R"("}}},)"
      R"({"name":"net.neoforged:fancymodloader:2.0","url":"https://maven.test/releases/"}]})";
  // The names are replaced before packing, since text inside the archive can't be reached by
  // `put`.
  const std::string loader_file = real_hosts(loader_json);
  write_archive(work_ / "prebaked.tar.xz", ArchiveKind::tar_xz,
                {ArchiveEntry::folder("versions/"), ArchiveEntry::folder("versions/" + name + "/"),
                 ArchiveEntry::file("versions/" + name + "/" + name + ".json", loader_file),
                 ArchiveEntry::file("../escaped-from-loader.txt", "out")});
  // Read back from disk so that the served bytes and the digest beside them come from the same
  // archive.
  std::string prebaked = read_file(work_ / "prebaked.tar.xz");
  const std::string prebaked_path = "/mirror/prebaked/" + name + "-prebaked.tar.xz";
  put(prebaked_path, prebaked);
  put(prebaked_path + ".sha256", sha256_of(prebaked) + "  " + name + "-prebaked.tar.xz\n");
  put("/mirror/maven.test/net/neoforged/loader/1.0/loader-1.0.jar", lib_loader);
  // This library has only a base address and no path or digest, so its path follows from the Maven
  // coordinate: group with slashes, artifact, version, then artifact-version.jar.
  put("/mirror/maven.test/releases/net/neoforged/fancymodloader/2.0/fancymodloader-2.0.jar",
      "fml library bytes");

  // Nothing is served for the 1.20.1 address, so picking the wrong entry ends in a 404.
  put("/mirror/meta.test/mc/game/version_manifest_v2.json",
      real_hosts(
          R"({"latest":{},"versions":[{"id":"1.20.1","url":"https://meta.test/v1/old.json"},)"
          R"({"id":"1.21.1","url":"https://meta.test/v1/packages/1.21.1.json"}]})"));

  assets.clear();
  std::string objects;
  for (int i = 0; i < 30; ++i) {
    std::string content = "asset object " + std::to_string(i);
    std::string hash = sha1_hex(content);
    assets[hash] = content;
    // Objects lie under the first two digits of their hash, as in the game's asset store:
    // "ab12..." is served at "ab/ab12...".
    put("/mirror/resources.test/" + hash.substr(0, 2) + "/" + hash, content);
    if (i) objects += ",";
    objects += R"("minecraft/a)" + std::to_string(100 + i) + R"(.png":{"hash":")" + hash + "\"" +
               (asset_sizes ? R"(,"size":)" + std::to_string(content.size()) : std::string()) + "}";
  }
  // The index names no hosts, so the text hashed for the version file below is byte for byte the
  // text served.
  const std::string index = R"({"objects":{)" + objects + "}}";
  put("/mirror/meta.test/v1/packages/index-17.json", index);

  // The libraries cover different cases: a full artifact with a digest, one allowed only on
  // Windows, one with just a coordinate, and one whose path climbs out of the library folder.
  // Nothing is served for the Windows one or the climbing one. A declared client size may differ
  // from the real 16 bytes while the digest stays right.
  const std::string vanilla_json =
      R"({"id":"1.21.1","mainClass":"net.minecraft.client.main.Main",)"
      R"("assetIndex":{"id":"17","url":"https://meta.test/v1/packages/index-17.json","sha1":")" +
      sha1_hex(index) +
      R"("},)"
      R"("downloads":{"client":{"url":"https://data.test/v1/objects/client.jar","sha1":")" +
      sha1_hex(client_jar) + R"(")" +
      (client_jar_size ? R"(,"size":)" + std::to_string(*client_jar_size) : std::string()) +
      R"(}},)"
      R"("libraries":[)"
      R"({"name":"com.example:lib:1.0","downloads":{"artifact":{"path":"com/example/lib/1.0/lib-1.0.jar",)"
      R"("url":"https://libraries.test/com/example/lib/1.0/lib-1.0.jar","sha1":")" +
      sha1_hex(lib_vanilla) +
      R"("}}},)"
      R"({"name":"org.example:natives-windows:2.0","rules":[{"action":"allow","os":{"name":"windows"}}],)"
      R"("downloads":{"artifact":{"path":"org/example/natives-windows/2.0/n.jar","url":"https://libraries.test/n.jar"}}},)"
      R"({"name":"org.maven:plain:3.0"},)"
      R"({"name":"bad:escape:1","downloads":{"artifact":{"path":"../../escape.jar","url":"https://libraries.test/e.jar"}}}],)"
      R"("arguments":{"game":["--username","${auth_player_name}","--version","${version_name}",)"
      R"("--gameDir","${game_directory}","--assetsDir","${assets_root}","--assetIndex","${assets_index_name}",)"
      R"("--uuid","${auth_uuid}","--accessToken","${auth_access_token}",)"
      R"({"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"}],)"
      R"("jvm":[{"rules":[{"action":"allow","os":{"name":"linux"}}],"value":["-Dos.name.rule=linux"]},)"
      R"("-Djava.library.path=${natives_directory}","-cp","${classpath}"]}})";
  put("/mirror/meta.test/v1/packages/1.21.1.json", real_hosts(vanilla_json));
  put("/mirror/data.test/v1/objects/client.jar", client_jar);
  put("/mirror/libraries.test/com/example/lib/1.0/lib-1.0.jar", lib_vanilla);
  put("/mirror/libraries.test/org/maven/plain/3.0/plain-3.0.jar", lib_maven);

  // Mode 0755 travels in the archive, since the script can only be started if unpacking keeps the
  // executable bit.
  write_archive(work_ / "jre.tar.xz", ArchiveKind::tar_xz,
                {ArchiveEntry::folder("jre/"), ArchiveEntry::folder("jre/bin/"),
                 ArchiveEntry::file("jre/bin/java", java_standin_script(), 0755)});
  std::string jre = read_file(work_ / "jre.tar.xz");
  put("/jre/jre.tar.xz", jre);

  std::string mod_entries;
  std::vector<ArchiveEntry> bundle_entries{ArchiveEntry::folder("mods/"),
                                           ArchiveEntry::file("../escaped-from-bundle.txt", "out")};
  std::uint64_t unpacked = 0;
  // File names go into the JSON and the address unescaped, so they must not hold quotes,
  // backslashes or characters special in a URL.
  for (const auto& [file, content] : mods) {
    put("/mods/" + file, content);
    if (!mod_entries.empty()) mod_entries += ",";
    mod_entries += R"({"filename":")" + file + R"(","url":")" + url("/mods/" + file) +
                   R"(","hash":")" + sha256_of(content) +
                   R"(","hash_format":"sha256","side":"client"})";
    bundle_entries.push_back(ArchiveEntry::file("mods/" + file, content));
    // Counts mod contents only, not tar headers or the climbing entry: mods of 10 and 20 bytes
    // give 30.
    unpacked += content.size();
  }
  // This server-side entry has no address and an impossible digest, so a client that tries to
  // fetch it fails. The comma is left out when `mods` is empty.
  mod_entries +=
      std::string(mod_entries.empty() ? "" : ",") +
      R"({"filename":"server-only.jar","url":"","hash":"00","hash_format":"sha256","side":"server"})";
  std::string bundle_field;
  if (with_bundle) {
    write_archive(work_ / "bundle.tar.xz", ArchiveKind::tar_xz, bundle_entries);
    // The trailer is added before hashing, so digest and size match the download even when bytes
    // follow the archive.
    std::string bundle = read_file(work_ / "bundle.tar.xz") + bundle_trailer;
    put("/bundle/modpack.tar.xz", bundle);
    bundle_field = R"(,"bundle":{"url":")" + url("/bundle/modpack.tar.xz") + R"(","hash":")" +
                   sha256_of(bundle) + R"(","hash_format":"sha256","size":)" +
                   std::to_string(bundle.size()) + R"(,"uncompressed_size":)" +
                   std::to_string(bundle_unpacked_size ? *bundle_unpacked_size : unpacked) +
                   R"(,"compression":"xz"})";
  }

  const std::string extra_config = "key = 1\n";
  const std::string extra_pack = "zip bytes";
  put("/extras/x.toml", extra_config);
  put("/extras/Pack.zip", extra_pack);

  std::string tls;
  // Port and `verify_host` count only when `tls_host` is set; otherwise the server object ends
  // after its port.
  if (!tls_host.empty()) {
    tls = R"(,"tls":{"host":")" + tls_host + R"(","port":)" + std::to_string(tls_port);
    if (!verify_host.empty()) tls += R"(,"verify_host":")" + verify_host + R"(")";
    tls += "}";
  }
  // In the raw string the doubled backslash reaches the JSON as written and parses to one, giving
  // an extra whose path uses the Windows separator.
  manifest_ = R"({"schema":1,"modpack":"create","version":"7","minecraft":"1.21.1",)"
              R"("loader":{"kind":"neoforge","version":")" +
              std::string(loader_version) +
              R"("},)"
              R"("java":{"major":21,"vendor":"test","url_win":"","url_linux":")" +
              url("/jre/jre.tar.xz") + R"(","sha256_linux":")" + sha256_of(jre) +
              R"("},)"
              R"("server":{"host":"mc.example.test","port":25565)" +
              tls +
              "},"
              R"("mods":[)" +
              mod_entries +
              "],"
              R"("extras":[{"path":"config/x.toml","url":")" +
              url("/extras/x.toml") + R"(","hash":")" + sha256_of(extra_config) +
              R"(","hash_format":"sha256"},)"
              R"({"path":"resourcepacks\\Pack.zip","url":")" +
              url("/extras/Pack.zip") + R"(","hash":")" + sha256_of(extra_pack) +
              R"(","hash_format":"sha256"}])" + bundle_field +
              R"(,"jvm_args":["-Dmodpack.name=${version_name}"]})";
  const std::string path = modpack::modpack_manifest_path(channel);
  put(path, manifest_);
  // The signature covers exactly the text served, so a test that puts a changed manifest must also
  // put a new signature.
  put(path + ".sig", key_.sign(manifest_));

  // Both answers are fixed, so login succeeds whatever the client sends.
  put("/api/auth/challenge",
      FakeResponse::text(200, R"({"nonce_b64":"bm9uY2U=","expires_at":99})"));
  put("/api/auth/login",
      FakeResponse::text(200, std::string(R"({"ticket":")") + ticket + R"(","expires_in":300})"));
}

}  // namespace omra::test
