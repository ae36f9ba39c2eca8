// The demo keys and certificates of a demo build: made once into the build folder, read back
// on every later run, never part of the sources. Each file says in its name that it is a demo
// value.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "crypto/ed25519.hpp"
#include "site/tls_server.hpp"

namespace omra::devsite {

struct DemoKeys {
  std::filesystem::path folder;
  // The launcher request key, 64 hexadecimal digits.
  std::string request_key_hex;
  // The release key pair; the public half in padded base64.
  crypto::Ed25519Seed release_seed{};
  std::string release_public_b64;
  // The demo root (trusted by the demo launcher through its extra CA file) and the site
  // host's certificate that it issued.
  std::filesystem::path ca_file;
  site::ServerIdentity site_identity;
};

// Reads the keys in `folder`, making those that are missing; the error names the file.
std::expected<DemoKeys, std::string> load_or_make_demo_keys(const std::filesystem::path& folder);

}  // namespace omra::devsite
