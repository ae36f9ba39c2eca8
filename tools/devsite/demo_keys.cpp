/*
 * Loads the demo secrets and certificates from one folder as a DemoKeys, writing what is absent
 * first and then reading it back, so a later run gets the values of the first. The request key and
 * the release seed come first, then the public key derived from the seed, then the root
 * certificate and the site certificate it issues, because each later step needs the earlier one.
 * An error is returned as text that begins with a path, and files written before it stay for the
 * next run.
 */
#include "demo_keys.hpp"

#include <system_error>

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "platform/file_io.hpp"

namespace omra::devsite {

namespace {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto text = platform::read_small_file(path);
  if (!text) return std::unexpected(path.string() + ": " + text.error().message());
  return *text;
}

// Callers pass mode 0600 for private keys and secrets, and 0644 for what others may read.
std::expected<void, std::string> write_text(const fs::path& path, std::string_view text,
                                            unsigned mode) {
  if (auto w = platform::write_file_atomically(path, text, mode); !w)
    return std::unexpected(path.string() + ": " + w.error().message());
  return {};
}

// Strips line ends and spaces at the end only, so a value can be compared or decoded without the
// newline written after it.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// A secret of `bytes` random bytes in hexadecimal, made once.
std::expected<std::string, std::string> hex_secret(const fs::path& path, std::size_t bytes) {
  // A new secret is written and then read back below like an old one, so both pass the same check.
  // For 32 bytes the file holds 64 digits and a newline; an edited file with 62 digits decodes to
  // 31 bytes and is refused, not replaced.
  if (!platform::file_exists(path)) {
    auto random = crypto::random_bytes(bytes);
    if (!random) return std::unexpected(path.string() + ": " + random.error());
    if (auto w = write_text(path, crypto::hex_encode(*random) + "\n", 0600); !w)
      return std::unexpected(w.error());
  }
  auto text = read_text(path);
  if (!text) return text;
  std::string value = trimmed(*text);
  auto decoded = crypto::hex_decode(value);
  if (!decoded || decoded->size() != bytes)
    return std::unexpected(path.string() + ": not " + std::to_string(bytes * 2) +
                           " hexadecimal digits");
  return value;
}

}  // namespace

std::expected<DemoKeys, std::string> load_or_make_demo_keys(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(folder.string() + ": " + ec.message());

  DemoKeys keys;
  keys.folder = folder;
  auto request = hex_secret(folder / "demo-request-key.hex", 32);
  if (!request) return std::unexpected(request.error());
  keys.request_key_hex = *request;

  auto seed = hex_secret(folder / "demo-release-key.seed.hex", 32);
  if (!seed) return std::unexpected(seed.error());
  auto seed_bytes = crypto::hex_decode(*seed);
  // No check is needed before the dereference: hex_secret has just decoded the same text and found
  // 32 bytes.
  std::copy(seed_bytes->begin(), seed_bytes->end(), keys.release_seed.begin());
  const auto pub = crypto::ed25519_public_key(keys.release_seed);
  keys.release_public_b64 = crypto::base64_encode(pub);
  // The public half beside it, for the build's configuration.
  const fs::path pub_file = folder / "demo-release-key.pub.b64";
  // The seed is the source and this file a copy of its public half, so a missing or differing file
  // is rewritten, as after the seed file was replaced.
  if (auto current = platform::read_small_file(pub_file);
      !current || trimmed(*current) != keys.release_public_b64) {
    if (auto w = write_text(pub_file, keys.release_public_b64 + "\n", 0644); !w)
      return std::unexpected(w.error());
  }

  keys.ca_file = folder / "demo-ca.pem";
  const fs::path ca_key = folder / "demo-ca.key.pem";
  const fs::path site_cert = folder / "demo-site.pem";
  const fs::path site_key = folder / "demo-site.key.pem";
  try {
    // The root's certificate and key work only as a pair, so if either is missing both are made
    // anew.
    if (!platform::file_exists(keys.ca_file) || !platform::file_exists(ca_key)) {
      site::CertificateAuthority ca("Omra demo root (development only)", 3650);
      if (auto w = write_text(ca_key, ca.key_pem(), 0600); !w) return std::unexpected(w.error());
      if (auto w = write_text(keys.ca_file, ca.certificate_pem(), 0644); !w)
        return std::unexpected(w.error());
      // A site certificate issued by the previous root would not verify against the new one.
      // Removing the pair makes the next block issue another.
      fs::remove(site_cert, ec);
      fs::remove(site_key, ec);
    }
    if (!platform::file_exists(site_cert) || !platform::file_exists(site_key)) {
      auto ca_pem = read_text(keys.ca_file);
      auto ca_key_pem = read_text(ca_key);
      if (!ca_pem) return std::unexpected(ca_pem.error());
      if (!ca_key_pem) return std::unexpected(ca_key_pem.error());
      // The root is rebuilt from its files even when it was made just above, so one path serves
      // both cases.
      site::CertificateAuthority ca(*ca_pem, *ca_key_pem);
      // Clients may reach the site by name or by address, so the certificate covers both.
      auto identity = ca.issue("DNS:localhost,IP:127.0.0.1");
      if (auto w = write_text(site_key, identity.key_pem, 0600); !w)
        return std::unexpected(w.error());
      if (auto w = write_text(site_cert, identity.certificate_pem, 0644); !w)
        return std::unexpected(w.error());
    }
  } catch (const std::exception& e) {
    // Exceptions from the certificate code end here as an ordinary error text, so callers handle
    // one kind of failure.
    return std::unexpected(folder.string() + ": " + e.what());
  }
  auto cert = read_text(site_cert);
  auto key = read_text(site_key);
  if (!cert) return std::unexpected(cert.error());
  if (!key) return std::unexpected(key.error());
  keys.site_identity = site::ServerIdentity{*cert, *key};
  return keys;
}

}  // namespace omra::devsite
