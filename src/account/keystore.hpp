// The device key: one Ed25519 key pair per installation, its seed kept in "keystore.bin" in
// the data folder, protected for the current user (see platform/data_protection.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "crypto/ed25519.hpp"
#include "platform/data_protection.hpp"

namespace omra::account {

class DeviceKey {
 public:
  explicit DeviceKey(const crypto::Ed25519Seed& seed);

  const crypto::Ed25519Seed& seed() const { return seed_; }
  const crypto::Ed25519PublicKey& public_key() const { return public_key_; }
  // Padded standard base64 of the public key: always 44 characters.
  std::string pubkey_b64() const;

 private:
  crypto::Ed25519Seed seed_;
  crypto::Ed25519PublicKey public_key_;
};

struct KeystoreError {
  enum class Kind { io, dpapi, ed25519 };
  Kind kind;
  // The system's error text, "CryptProtectData failed" / "CryptUnprotectData failed", or
  // "decrypted seed not 32 bytes (N)".
  std::string detail;

  // "io: ...", "dpapi: ...", "ed25519: ...": shown to the user as it stands.
  std::string display() const;
};

// Loads the key, or creates and stores a new one when "keystore.bin" does not exist. A file that
// exists is never replaced: every failure to read or open it is returned and the file stays.
// Calls within the process are serialised, so two first uses end with one key.
std::expected<DeviceKey, KeystoreError> load_or_create_keystore(
    const std::filesystem::path& data_dir, const platform::DataProtection& protection);

// Removes "keystore.bin" when it exists (a left-over "keystore.bin.tmp" stays).
std::expected<void, KeystoreError> delete_keystore(const std::filesystem::path& data_dir);

}  // namespace omra::account
