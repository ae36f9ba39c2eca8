/*
 * Builds the complete map of request paths to bytes that the launcher host serves for the demo
 * modpack. Work runs from the leaves to the root: library, asset and mod contents are fixed first,
 * their hashes go into the documents and archives that name them, and the manifest, which holds
 * the hashes of the archives, is put together last and signed. Changing a content string therefore
 * changes the hashes above it without further edits. A failure to make an archive ends the build
 * with an error.
 */
#include "demo_modpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

#include "crypto/digest.hpp"
#include "site/demo_content.hpp"

namespace omra::devsite {

namespace {

// The version files and the asset index carry SHA-1 hashes.
std::string sha1(std::string_view bytes) {
  return crypto::digest_hex(crypto::DigestAlgorithm::sha1, bytes);
}

// The modpack manifest and the checksum file beside the prebaked archive carry SHA-256 hashes.
std::string sha256(std::string_view bytes) {
  return crypto::digest_hex(crypto::DigestAlgorithm::sha256, bytes);
}

// One member of an archive; for a folder the mode is ignored and 0755 is used.
struct Entry {
  std::string name;
  std::string content;  // empty with a name ending in '/': a folder
  unsigned mode = 0644;
};

// A tar.xz archive of the entries, made in memory.
std::expected<std::string, std::string> tar_xz(const std::vector<Entry>& entries) {
  // The deleter frees the libarchive handle on every return, including the error returns below.
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  // libarchive writes into this fixed buffer and keeps the count in `used`. The buffer does not
  // grow: output above 4 MiB makes a write or the close fail.
  std::vector<char> buffer(4 * 1024 * 1024);
  std::size_t used = 0;
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_add_filter_xz(a.get()) != ARCHIVE_OK ||
      // The archives are a few hundred bytes: a small dictionary makes them at once.
      archive_write_set_filter_option(a.get(), "xz", "compression-level", "0") != ARCHIVE_OK ||
      archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
    return std::unexpected(std::string("tar.xz: ") + archive_error_string(a.get()));
  for (const Entry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    // The trailing slash alone decides the kind, so "jre/bin/" becomes a folder and "jre/bin/java"
    // a regular file.
    const bool folder = e.name.ends_with('/');
    archive_entry_copy_pathname(entry.get(), e.name.c_str());
    archive_entry_set_filetype(entry.get(), folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), folder ? 0755 : e.mode);
    // A fixed time keeps the archive bytes, and with them the hashes in the manifest, from
    // changing with the moment of the start.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    // A tar header comes before its data, so the size must be set before the header is written.
    if (!folder) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
      return std::unexpected("tar.xz: " + e.name + ": " + archive_error_string(a.get()));
    // The write returns the number of bytes taken; anything but the full size counts as a failure.
    if (!folder && !e.content.empty() &&
        archive_write_data(a.get(), e.content.data(), e.content.size()) !=
            static_cast<la_ssize_t>(e.content.size()))
      return std::unexpected("tar.xz: " + e.name + ": " + archive_error_string(a.get()));
  }
  // Closing flushes the compressor and writes the end of the archive, so `used` is final only
  // after this call and must not be read earlier.
  if (archive_write_close(a.get()) != ARCHIVE_OK)
    return std::unexpected(std::string("tar.xz: ") + archive_error_string(a.get()));
  return std::string(buffer.data(), used);
}

}  // namespace

std::string demo_java_script() {
  return R"(#!/bin/bash
# Omra demo Java runtime: no Java and no game, a script standing in for both on the local
# development site.
if [ "$1" = "-version" ]; then
  echo 'openjdk version "21.0.2" 2024-01-16 (Omra demo runtime)' >&2
  exit 0
fi
address=""
previous=""
for argument in "$@"; do
  [ "$previous" = "--quickPlayMultiplayer" ] && address=$argument
  previous=$argument
done
mkdir -p logs
say() { echo "$1"; echo "$1" >> logs/latest.log; }
say "Omra demo game started"
if [ -n "$address" ]; then
  if exec 3<>"/dev/tcp/${address%:*}/${address##*:}"; then
    say "connected to $address"
    if read -r -t 5 banner <&3; then say "server: $banner"; fi
    echo "hello from the demo game" >&3
    if read -r -t 5 echoed <&3; then say "echo through the tunnel: $echoed"; fi
  else
    say "cannot connect to $address"
  fi
fi
say "running; end it with SIGTERM"
trap 'say "Omra demo game stopped"; exit 0' TERM INT
while :; do sleep 1 & wait $!; done
)";
}

std::expected<DemoModpack, std::string> make_demo_modpack(const Config& config,
                                                          const crypto::Ed25519Seed& seed) {
  DemoModpack pack;
  auto& out = pack.files;
  // The manifest names files as this base plus a path, while the keys of the map are the path
  // alone, so both sides must use the same path text.
  const std::string base = config.launcher_host_url;
  const auto& hosts = config.mirrored_hosts;
  // Documents name the outside hosts as the real ones do; the launcher maps them onto the
  // mirror, which serves each below /mirror/<host>.
  auto outside = [](const std::string& host, const std::string& path) {
    return "https://" + host + path;
  };
  auto mirrored = [](const std::string& host, const std::string& path) {
    return "/mirror/" + host + path;
  };

  const std::string loader_version = "21.1.1";
  const std::string vanilla = "1.21.1";
  // Used as the version id, the folder and the file name, which must agree:
  // versions/neoforge-21.1.1/neoforge-21.1.1.json.
  const std::string name = "neoforge-" + loader_version;
  const std::string lib_loader = "Omra demo loader library\n";
  const std::string lib_vanilla = "Omra demo game library\n";
  const std::string client_jar = "Omra demo game client jar\n";

  const std::string loader_path = "/net/neoforged/loader/1.0/loader-1.0.jar";
  // This version inherits from the vanilla one, so it lists just its own library and arguments;
  // the id it names is served further down.
  const std::string loader_json =
      R"({"id":")" + name + R"(","inheritsFrom":")" + vanilla +
      R"(","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
      R"("arguments":{"jvm":["-cp","${classpath}"],"game":["--launchTarget","forgeclient"]},)"
      R"("libraries":[{"name":"net.neoforged:loader:1.0","downloads":{"artifact":{)"
      R"("path":"net/neoforged/loader/1.0/loader-1.0.jar","url":")" +
      outside(hosts.neoforge_maven, loader_path) + R"(","sha1":")" + sha1(lib_loader) + R"("}}}]})";
  auto prebaked = tar_xz({{"versions/", ""},
                          {"versions/" + name + "/", ""},
                          {"versions/" + name + "/" + name + ".json", loader_json}});
  if (!prebaked) return std::unexpected(prebaked.error());
  const std::string prebaked_name = name + "-prebaked.tar.xz";
  out["/mirror/prebaked/" + prebaked_name] = *prebaked;
  // The layout of sha256sum output: the hash, two spaces, the file name.
  out["/mirror/prebaked/" + prebaked_name + ".sha256"] =
      sha256(*prebaked) + "  " + prebaked_name + "\n";
  out[mirrored(hosts.neoforge_maven, loader_path)] = lib_loader;

  const std::string vanilla_path = "/v1/packages/" + vanilla + ".json";
  // The first link of a chain: this list leads to the version file, which leads to the asset
  // index, the client and the library.
  out[mirrored(hosts.version_meta, "/mc/game/version_manifest_v2.json")] =
      R"({"latest":{"release":")" + vanilla + R"("},"versions":[{"id":")" + vanilla +
      R"(","url":")" + outside(hosts.version_meta, vanilla_path) + R"("}]})";

  std::string objects;
  for (int i = 0; i < 5; ++i) {
    const std::string content = "Omra demo asset " + std::to_string(i) + "\n";
    const std::string hash = sha1(content);
    // Assets are stored by hash below a folder of its first two digits: a hash starting with ab12
    // is served at /ab/ab12 and so on.
    out[mirrored(hosts.asset_resources, "/" + hash.substr(0, 2) + "/" + hash)] = content;
    // The comma goes before every object but the first, which leaves none at the end of the JSON.
    if (i) objects += ",";
    objects += R"("minecraft/demo/asset)" + std::to_string(i) + R"(.txt":{"hash":")" + hash +
               R"(","size":)" + std::to_string(content.size()) + "}";
  }
  // The index must be complete here, because the version file below contains its SHA-1.
  const std::string index = R"({"objects":{)" + objects + "}}";
  const std::string index_path = "/v1/packages/index-17.json";
  out[mirrored(hosts.version_meta, index_path)] = index;

  const std::string client_path = "/v1/objects/client.jar";
  const std::string lib_path = "/org/omra/demo/1.0/demo-1.0.jar";
  // The ${...} names stay in the served text as they are; C++ does not expand them, and they are
  // left for whoever reads the document to fill in.
  out[mirrored(hosts.version_meta, vanilla_path)] =
      R"({"id":")" + vanilla +
      R"(","mainClass":"net.minecraft.client.main.Main",)"
      R"("assetIndex":{"id":"17","url":")" +
      outside(hosts.version_meta, index_path) + R"(","sha1":")" + sha1(index) +
      R"("},)"
      R"("downloads":{"client":{"url":")" +
      outside(hosts.game_data, client_path) + R"(","sha1":")" + sha1(client_jar) +
      R"("}},)"
      R"("libraries":[{"name":"org.omra:demo:1.0","downloads":{"artifact":{"path":"org/omra/demo/1.0/demo-1.0.jar",)"
      R"("url":")" +
      outside(hosts.libraries, lib_path) + R"(","sha1":")" + sha1(lib_vanilla) +
      R"("}}}],)"
      R"("arguments":{"game":["--username","${auth_player_name}","--version","${version_name}",)"
      R"("--gameDir","${game_directory}","--assetsDir","${assets_root}","--assetIndex","${assets_index_name}",)"
      R"("--uuid","${auth_uuid}","--accessToken","${auth_access_token}"],)"
      R"("jvm":["-Djava.library.path=${natives_directory}","-cp","${classpath}"]}})";
  out[mirrored(hosts.game_data, client_path)] = client_jar;
  out[mirrored(hosts.libraries, lib_path)] = lib_vanilla;

  // Without the execute bits of 0755 the unpacked bin/java could not be started.
  auto jre = tar_xz({{"jre/", ""}, {"jre/bin/", ""}, {"jre/bin/java", demo_java_script(), 0755}});
  if (!jre) return std::unexpected(jre.error());
  out["/jre/jre.tar.xz"] = *jre;

  // A map is walked in key order, so the manifest entries and the bundle members keep the same
  // order on every start.
  const std::map<std::string, std::string> mods = {
      {"omra-demo-core.jar", "Omra demo mod: core\n"},
      {"omra-demo-extras.jar", "Omra demo mod: extras\n"}};
  std::string mod_entries;
  std::vector<Entry> bundle_entries{{"mods/", ""}};
  std::uint64_t unpacked = 0;
  for (const auto& [file, content] : mods) {
    // Each mod is served twice with the same bytes, as a single file here and inside the bundle.
    out["/mods/" + file] = content;
    if (!mod_entries.empty()) mod_entries += ",";
    mod_entries += R"({"filename":")" + file + R"(","url":")" + base + "/mods/" + file +
                   R"(","hash":")" + sha256(content) +
                   R"(","hash_format":"sha256","side":"client"})";
    bundle_entries.push_back({"mods/" + file, content});
    // Counts file contents only, without tar headers or folders: 20 bytes for core and 22 for
    // extras give 42.
    unpacked += content.size();
  }
  auto bundle = tar_xz(bundle_entries);
  if (!bundle) return std::unexpected(bundle.error());
  out["/bundle/modpack.tar.xz"] = *bundle;

  const std::string extra = "# Omra demo modpack settings\ndemo = true\n";
  out["/extras/omra-demo.toml"] = extra;

  // Every hash here is taken from the very bytes put into the map. The TLS port 5277 must be one
  // that the site opens, and verify_host must be a name in the site certificate, which is issued
  // for localhost.
  const std::string manifest =
      R"({"schema":1,"modpack":"create","version":"demo-1","minecraft":")" + vanilla +
      R"(","loader":{"kind":"neoforge","version":")" + loader_version +
      R"("},)"
      R"("java":{"major":21,"vendor":"omra-demo","url_win":"","url_linux":")" +
      base + R"(/jre/jre.tar.xz","sha256_linux":")" + sha256(*jre) +
      R"("},)"
      R"("server":{"host":"127.0.0.1","port":25565,)"
      R"("tls":{"host":"localhost","port":5277,"verify_host":"localhost"}},)"
      R"("mods":[)" +
      mod_entries +
      "],"
      R"("extras":[{"path":"config/omra-demo.toml","url":")" +
      base + R"(/extras/omra-demo.toml","hash":")" + sha256(extra) +
      R"(","hash_format":"sha256"}],)"
      R"("bundle":{"url":")" +
      base + R"(/bundle/modpack.tar.xz","hash":")" + sha256(*bundle) +
      R"(","hash_format":"sha256","size":)" + std::to_string(bundle->size()) +
      R"(,"uncompressed_size":)" + std::to_string(unpacked) +
      R"(,"compression":"xz"},)"
      R"("jvm_args":[]})";
  // Each channel gets the identical text. The signature covers these exact bytes, so even a change
  // of spacing in the served manifest would call for signing again.
  for (const char* channel : {"create", "create-beta", "create-v2"}) {
    const std::string path = std::string("/modpacks/") + channel + "/latest/manifest.json";
    out[path] = manifest;
    out[path + ".sig"] = site::release_signature(seed, manifest);
  }
  return pack;
}

}  // namespace omra::devsite
