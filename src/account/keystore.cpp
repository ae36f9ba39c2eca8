#include "account/keystore.hpp"

#include <cerrno>
#include <cstring>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "crypto/random.hpp"
#include "log/logging.hpp"
#include "platform/file_io.hpp"
#include "platform/file_lock.hpp"
#include "platform/system_error_text.hpp"
#include "text/utf8_path.hpp"

namespace omra::account {

namespace {

constexpr const char* file_name = "keystore.bin";
constexpr const char* temp_name = "keystore.bin.tmp";
constexpr const char* log_target = "quillmoor_launcher_lib::keystore";

KeystoreError io_error(const std::error_code& ec) {
  return {KeystoreError::Kind::io, platform::system_error_text(ec)};
}

std::expected<DeviceKey, KeystoreError> create_key(const std::filesystem::path& path,
                                                   const platform::DataProtection& protection) {
  auto random = crypto::random_bytes(32);
  if (!random) {
    // The system's generator failing is an I/O failure of the system, not of the protection.
    return std::unexpected(KeystoreError{KeystoreError::Kind::io, random.error()});
  }
  crypto::Ed25519Seed seed{};
  std::memcpy(seed.data(), random->data(), seed.size());
  DeviceKey key(seed);

  // The folder exists: the lock beside the file was taken in it.
  auto blob = protection.protect(seed);
  if (!blob) {
    log::logger(log_target)->warn("protecting the device key failed: {}", blob.error());
    return std::unexpected(KeystoreError{KeystoreError::Kind::dpapi, "CryptProtectData failed"});
  }
  std::string_view bytes(reinterpret_cast<const char*>(blob->data()), blob->size());
  // Creation runs under the key store's lock, so one fixed temporary name serves every write.
  if (auto written =
          platform::write_file_through(path, path.parent_path() / temp_name, bytes, 0600);
      !written)
    return std::unexpected(io_error(written.error()));

  log::logger(log_target)
      ->info("ed25519 keypair generated and persisted at {}", text::path_to_utf8(path));
  return key;
}

std::expected<DeviceKey, KeystoreError> load_key(const std::filesystem::path& path,
                                                 const platform::DataProtection& protection) {
  auto blob = platform::read_small_file(path);
  if (!blob) return std::unexpected(io_error(blob.error()));
  auto seed = protection.unprotect(crypto::as_bytes(*blob));
  if (!seed) {
    log::logger(log_target)->warn("opening {} failed: {}", text::path_to_utf8(path), seed.error());
    return std::unexpected(KeystoreError{KeystoreError::Kind::dpapi, "CryptUnprotectData failed"});
  }
  if (seed->size() != 32) {
    return std::unexpected(
        KeystoreError{KeystoreError::Kind::ed25519,
                      "decrypted seed not 32 bytes (" + std::to_string(seed->size()) + ")"});
  }
  crypto::Ed25519Seed bytes{};
  std::memcpy(bytes.data(), seed->data(), bytes.size());
  return DeviceKey(bytes);
}

}  // namespace

DeviceKey::DeviceKey(const crypto::Ed25519Seed& seed)
    : seed_(seed), public_key_(crypto::ed25519_public_key(seed)) {}

std::string DeviceKey::pubkey_b64() const { return crypto::base64_encode(public_key_); }

std::string KeystoreError::display() const {
  switch (kind) {
    case Kind::io:
      return "io: " + detail;
    case Kind::dpapi:
      return "dpapi: " + detail;
    case Kind::ed25519:
      return "ed25519: " + detail;
  }
  return detail;
}

std::expected<DeviceKey, KeystoreError> load_or_create_keystore(
    const std::filesystem::path& data_dir, const platform::DataProtection& protection) {
  const auto path = data_dir / file_name;
  // Creation is a check followed by a write: one lock, held across processes from the check
  // to the key's answer, keeps two first uses (a second launcher's or the harness's too) from
  // ending with two different keys, or with a key answered that is not the one on disk.
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  auto lock = platform::FileLock::exclusive(path);
  if (!lock) return std::unexpected(io_error(lock.error()));
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (std::filesystem::exists(st)) return load_key(path, protection);
  if (st.type() != std::filesystem::file_type::not_found) {
    // Existence unknown (access denied, say): never risk replacing a key that is there.
    return std::unexpected(io_error(ec));
  }
  return create_key(path, protection);
}

std::expected<void, KeystoreError> delete_keystore(const std::filesystem::path& data_dir) {
  const auto path = data_dir / file_name;
  if (!platform::file_exists(path)) return {};
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

}  // namespace omra::account
