// What the demo site's file host serves: the demo game client (its signed manifest, the
// packed bundle and its single files) and the launcher's release list with the signed
// downloads that `publish` adds.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/ed25519.hpp"

namespace omra::site {

// The release signature text of `bytes`: base64 of the Ed25519 signature over their SHA-256
// digest, and a line feed.
std::string release_signature(const crypto::Ed25519Seed& seed, std::string_view bytes);

struct DemoClient {
  std::string manifest;
  std::string manifest_sig;
  std::filesystem::path bundle;
  // Manifest path -> the file that holds it.
  std::map<std::string, std::filesystem::path> files;
};

// The demo client staged in `stage` (every regular file below it) and packed in `bundle`,
// described for a file host at `files_base` and signed with `seed`.
std::expected<DemoClient, std::string> load_demo_client(const std::filesystem::path& stage,
                                                        const std::filesystem::path& bundle,
                                                        std::string_view file_host_base,
                                                        const crypto::Ed25519Seed& seed);

// Whether `version` can name a release (it becomes a file name and a build setting): digits
// first, then only letters, digits, '.' and '-'; the error says so.
std::expected<void, std::string> check_release_version(std::string_view version);

// Adds release `version` to the release list in `data`: a signed copy of `payload` (the
// launcher's own executable) under `data/releases/`. The list is replaced whole, so a running
// site reads either the old list or the new one.
std::expected<void, std::string> publish_release(const std::filesystem::path& data,
                                                 std::string_view version,
                                                 const std::filesystem::path& payload,
                                                 const crypto::Ed25519Seed& seed);

// The release list for a file host at `file_host_base` (`updates.json`), or nothing when no
// release has been published yet.
std::expected<std::string, std::string> release_list(const std::filesystem::path& data,
                                                     std::string_view file_host_base);

// The payload file of a published release, by the name in its URL; nothing for any other name.
std::optional<std::filesystem::path> release_payload(const std::filesystem::path& data,
                                                     std::string_view name);

}  // namespace omra::site
