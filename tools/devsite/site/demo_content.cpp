/*
 * Prepares what the file host hands out: a signed manifest of the demo client, and launcher
 * releases kept on disk under the data folder. `load_demo_client` hashes the staged files and the
 * bundle into one manifest and signs it. `publish_release` stores a payload and its entry in
 * `releases.json`, from which `release_list` builds the public list, while `release_payload` turns
 * a requested name back into a stored file. Publishing and lookup share `check_release_version`
 * and `payload_name`, so both accept the same versions and agree on the file name.
 */
#include "site/demo_content.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "formats/update_manifest.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "platform/file_io.hpp"
#include "text/utf8_path.hpp"

namespace omra::site {

namespace {

namespace fs = std::filesystem;

// The demo bundle and the launcher payload are a few megabytes and the launcher's own size.
constexpr std::size_t max_served_file = 512ull * 1024 * 1024;

// Puts the path in front of the system's message, so callers can pass the error on unchanged.
std::expected<std::string, std::string> read_whole(const fs::path& path) {
  auto bytes = platform::read_small_file(path, max_served_file);
  if (!bytes) return std::unexpected(text::path_to_utf8(path) + ": " + bytes.error().message());
  return *bytes;
}

std::string sha256_hex(std::string_view bytes) {
  return crypto::digest_hex(crypto::DigestAlgorithm::sha256, bytes);
}

fs::path release_list_file(const fs::path& data) { return data / "releases.json"; }

// The single place that forms the name: the list entry, the file on disk and the lookup by URL
// depend on its being the same, and `release_payload` repeats its prefix and suffix.
std::string payload_name(std::string_view version) {
  return "omra-launcher-" + std::string(version) + ".exe";
}

// The current time in UTC, which the closing "Z" states. The result has 20 characters for a
// four-digit year, so the buffer of 32 leaves room.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // The two platform functions take their arguments in opposite order.
  gmtime_s(&tm, &now);
#else
  gmtime_r(&now, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

}  // namespace

// "1.2.0-rc1" passes; an empty text, "v1.2", "1/2" and anything over 64 characters are refused.
// Since slashes can't occur and the first character is a digit, the version can't lead out of the
// folder when it becomes part of a file name.
std::expected<void, std::string> check_release_version(std::string_view v) {
  // The test for empty comes first because `front` needs a character. The casts to `unsigned char`
  // matter for bytes above 127, which could be negative as `char` and are then undefined for these
  // functions.
  const bool plain = !v.empty() && v.size() <= 64 &&
                     std::isdigit(static_cast<unsigned char>(v.front())) &&
                     std::all_of(v.begin(), v.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
                     });
  if (!plain)
    return std::unexpected("version " + std::string(v) +
                           ": digits first, then only letters, digits, '.' and '-'");
  return {};
}

// The signature covers the 32 bytes of the digest, not the data itself, so a verifier has to hash
// first. Its 64 bytes become 88 base64 characters, 89 with the line feed.
std::string release_signature(const crypto::Ed25519Seed& seed, std::string_view bytes) {
  auto digest = crypto::sha256(bytes);
  auto sig =
      crypto::ed25519_sign(seed, std::span<const std::uint8_t>(digest.data(), digest.size()));
  return crypto::base64_encode(std::span<const std::uint8_t>(sig.data(), sig.size())) + "\n";
}

// Everything is read and hashed once here, so the manifest describes the files as they were at
// this moment; after a change in the stage or the bundle it has to be built again. One unreadable
// file fails the whole call.
std::expected<DemoClient, std::string> load_demo_client(const fs::path& stage,
                                                        const fs::path& bundle,
                                                        std::string_view file_host_base,
                                                        const crypto::Ed25519Seed& seed) {
  DemoClient client;
  client.bundle = bundle;
  auto bundle_bytes = read_whole(bundle);
  if (!bundle_bytes) return std::unexpected(bundle_bytes.error());

  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> found;
  std::uint64_t unpacked = 0;
  // With the error code overloads a failed step ends the loop instead of throwing, so `ec` is
  // looked at after it; otherwise a partly read folder would pass for the complete client.
  for (fs::recursive_directory_iterator it(stage, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    // Paths are kept relative to the stage and with forward slashes, so the manifest has the same
    // form on every platform.
    found.emplace_back(fs::relative(it->path(), stage).generic_string(), it->path());
  }
  if (ec) return std::unexpected(stage.string() + ": " + ec.message());
  // Directory order isn't specified. Sorting by path gives the same files the same manifest text,
  // and with it the same signed bytes.
  std::sort(found.begin(), found.end());

  // Paths are appended with their own leading slash, so the base is expected without one at its
  // end.
  const std::string base(file_host_base);
  json::Writer w;
  w.begin_object();
  w.key("schema");
  w.u64(1);
  w.key("client");
  w.string("omra-demo-client");
  w.key("version");
  // Any change of the demo client is a new version, so Play checks every file again.
  w.string("demo-" + sha256_hex(*bundle_bytes).substr(0, 12));
  w.key("exe");
  w.string("system/l2.exe");
  w.key("server");
  w.begin_object();
  w.key("host");
  w.string("127.0.0.1");
  w.key("login_port");
  w.u64(2106);
  w.key("game_port");
  w.u64(7777);
  w.key("tls");
  w.begin_object();
  w.key("host");
  w.string("localhost");
  w.key("port");
  w.u64(5273);
  w.key("verify_host");
  w.string("localhost");
  w.end_object();
  w.end_object();
  w.key("files");
  w.begin_array();
  for (const auto& [path, file] : found) {
    auto bytes = read_whole(file);
    if (!bytes) return std::unexpected(bytes.error());
    unpacked += bytes->size();
    w.begin_object();
    w.key("path");
    w.string(path);
    w.key("hash");
    w.string(sha256_hex(*bytes));
    w.key("size");
    w.u64(bytes->size());
    w.end_object();
    // Uses the same key as the manifest entry, so a path a client takes from the manifest finds
    // its file in this map.
    client.files[path] = file;
  }
  w.end_array();
  w.key("bundle");
  w.begin_object();
  w.key("url");
  w.string(base + "/client-bundle.7z");
  w.key("hash");
  w.string(sha256_hex(*bundle_bytes));
  w.key("hash_format");
  w.string("sha256");
  w.key("size");
  w.u64(bundle_bytes->size());
  w.key("uncompressed_size");
  w.u64(unpacked);
  w.key("compression");
  w.string("7z");
  w.key("root_dir");
  w.string("");
  w.end_object();
  w.key("files_base_url");
  w.string(base + "/files");
  w.key("seed_files");
  w.begin_array();
  w.end_array();
  w.end_object();
  client.manifest = w.take();
  // Signs exactly the text that is stored; the manifest must be served byte for byte, as even a
  // changed blank would break the signature.
  client.manifest_sig = release_signature(seed, client.manifest);
  return client;
}

// Goes from the checks to the payload and only then to the list. Publishing a version again
// overwrites its payload and replaces its entry.
std::expected<void, std::string> publish_release(const fs::path& data, std::string_view version,
                                                 const fs::path& payload,
                                                 const crypto::Ed25519Seed& seed) {
  if (auto checked = check_release_version(version); !checked)
    return std::unexpected(checked.error());
  auto bytes = read_whole(payload);
  if (!bytes) return std::unexpected(bytes.error());
  std::error_code ec;
  fs::create_directories(data / "releases", ec);
  if (ec) return std::unexpected((data / "releases").string() + ": " + ec.message());

  const fs::path file = data / "releases" / payload_name(version);
  // The payload is written before the list, so a new entry doesn't appear before its file exists.
  // If a later step fails, the file stays on disk but isn't listed.
  if (auto w = platform::write_file_atomically(file, *bytes, 0644); !w)
    return std::unexpected(file.string() + ": " + w.error().message());

  // The list: every published release, newest last; the file keeps only what the site needs.
  json::Array releases;
  if (platform::file_exists(release_list_file(data))) {
    auto text = read_whole(release_list_file(data));
    if (!text) return std::unexpected(text.error());
    auto value = json::parse_value(*text);
    // An unreadable list stops the publishing; starting over with an empty one would lose the
    // earlier releases.
    if (!value || !value->find("releases") || !value->find("releases")->is_array())
      return std::unexpected(release_list_file(data).string() + ": not a release list");
    releases = value->find("releases")->as_array();
  }
  // Removes an earlier entry of the same version, so the list doesn't get a second one for it.
  std::erase_if(releases, [&](const json::Value& r) {
    const json::Value* v = r.find("version");
    return v && v->is_string() && v->as_string() == version;
  });
  json::Object entry;
  entry["version"] = std::string(version);
  entry["file"] = payload_name(version);
  // The list carries the signature without the line feed of a signature file.
  std::string sig = release_signature(seed, *bytes);
  sig.pop_back();
  entry["sig"] = sig;
  entry["pub_date"] = today();
  releases.emplace_back(std::move(entry));
  // The order is by version and not by time of publishing: adding 1.0 after 2.0 leaves 2.0 last,
  // and `release_list` offers the last entry as the latest.
  std::stable_sort(releases.begin(), releases.end(),
                   [](const json::Value& a, const json::Value& b) {
                     return formats::compare_versions(a.find("version")->as_string(),
                                                      b.find("version")->as_string()) < 0;
                   });
  json::Object list;
  list["releases"] = std::move(releases);
  const std::string text = json::to_pretty_string(json::Value(std::move(list))) + "\n";
  if (auto w = platform::write_file_atomically(release_list_file(data), text, 0644); !w)
    return std::unexpected(release_list_file(data).string() + ": " + w.error().message());
  return {};
}

// A missing file gives an empty text and counts as success, while a file that is there but has no
// releases is an error. The list is read anew on each call, so a release published meanwhile shows
// up without a restart.
std::expected<std::string, std::string> release_list(const fs::path& data,
                                                     std::string_view file_host_base) {
  if (!platform::file_exists(release_list_file(data))) return std::string();
  auto text = read_whole(release_list_file(data));
  if (!text) return std::unexpected(text.error());
  auto value = json::parse_value(*text);
  // The test for an empty array also protects `back` below, which needs at least one element.
  if (!value || !value->find("releases") || !value->find("releases")->is_array() ||
      value->find("releases")->as_array().empty())
    return std::unexpected(release_list_file(data).string() + ": not a release list");

  const std::string folder = std::string(file_host_base) + "/launcher/";
  // A missing member, or one that isn't a string, becomes an empty text, so an incomplete entry is
  // still listed.
  auto field = [](const json::Value& r, std::string_view key) {
    const json::Value* v = r.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  auto notes = [](const std::string& version) {
    return "Демонстрационный выпуск " + version + " с локального сайта разработки.";
  };
  const auto& releases = value->find("releases")->as_array();
  // The last entry is the highest version because `publish_release` sorts before it writes. Its
  // data appears at the top level, in the list of releases and under the platform key.
  const json::Value& latest = releases.back();
  const std::string url = folder + field(latest, "file");

  json::Writer w;
  w.begin_object();
  w.key("version");
  w.string(field(latest, "version"));
  w.key("url");
  w.string(url);
  w.key("sig");
  w.string(field(latest, "sig"));
  w.key("notes");
  w.string(notes(field(latest, "version")));
  w.key("pub_date");
  w.string(field(latest, "pub_date"));
  w.key("releases");
  w.begin_array();
  for (const json::Value& r : releases) {
    w.begin_object();
    w.key("version");
    w.string(field(r, "version"));
    w.key("url");
    w.string(folder + field(r, "file"));
    w.key("sig");
    w.string(field(r, "sig"));
    w.key("notes");
    w.string(notes(field(r, "version")));
    w.key("pub_date");
    w.string(field(r, "pub_date"));
    w.key("platforms");
    w.begin_object();
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.key("platforms");
  w.begin_object();
  w.key(formats::platform_key);
  w.begin_object();
  w.key("url");
  w.string(url);
  w.key("sig");
  w.string(field(latest, "sig"));
  w.end_object();
  w.end_object();
  w.end_object();
  return w.take();
}

// The file is looked up on disk and not in the list. The path is rebuilt from the checked version
// instead of using the name as it came: for "omra-launcher-../x.exe" the version would be "../x",
// which fails on its first character.
std::optional<fs::path> release_payload(const fs::path& data, std::string_view name) {
  constexpr std::string_view prefix = "omra-launcher-";
  constexpr std::string_view suffix = ".exe";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  // The lengths can't go below zero: the prefix ends in "-" and the suffix starts with ".", so
  // they can't overlap in a name that has both. "omra-launcher-.exe" leaves an empty version,
  // which the next check refuses.
  std::string_view version =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!check_release_version(version)) return std::nullopt;
  fs::path file = data / "releases" / payload_name(version);
  if (!platform::file_exists(file)) return std::nullopt;
  return file;
}

}  // namespace omra::site
