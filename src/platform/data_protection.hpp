// Protection of small secrets (the device seed) for the user running the launcher, so that a
// protected blob copied to another user or another machine does not open.
//
// On Windows the system's data protection does it (`SystemUserProtection`); the blob is
// exactly what the system returns, bound to the current user.
//
// The Linux form: AES-256-GCM under a per-user master key. The master key is 32 random bytes
// in the file "master.key" (mode 0600, folder mode 0700) in a folder of the user's own data
// folder, never in the launcher's folder, so a blob left in a shared launcher folder is useless
// to every other account. A blob is
//
//   "OMDP" 0x01 | nonce (12 bytes) | ciphertext (as long as the secret) | tag (16 bytes)
//
// and its associated data is the 5-byte header followed by the user id (4 bytes, big endian),
// which binds the blob to the user even where one master key file were shared.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace omra::platform {

class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // Errors are short English texts for the log; callers show their own text to the user.
  virtual std::expected<std::vector<std::uint8_t>, std::string> protect(
      std::span<const std::uint8_t> secret) const = 0;
  virtual std::expected<std::vector<std::uint8_t>, std::string> unprotect(
      std::span<const std::uint8_t> blob) const = 0;
};

#ifdef _WIN32
// CryptProtectData / CryptUnprotectData with no description, entropy or prompt and no flags.
class SystemUserProtection final : public DataProtection {
 public:
  std::expected<std::vector<std::uint8_t>, std::string> protect(
      std::span<const std::uint8_t> secret) const override;
  std::expected<std::vector<std::uint8_t>, std::string> unprotect(
      std::span<const std::uint8_t> blob) const override;
};
#else
class MasterKeyProtection final : public DataProtection {
 public:
  // `key_folder` holds "master.key"; nullopt when the user has no data folder, in which case
  // every call fails. `protect` creates the master key on first use; `unprotect` never does.
  MasterKeyProtection(std::optional<std::filesystem::path> key_folder, std::uint32_t uid);

  std::expected<std::vector<std::uint8_t>, std::string> protect(
      std::span<const std::uint8_t> secret) const override;
  std::expected<std::vector<std::uint8_t>, std::string> unprotect(
      std::span<const std::uint8_t> blob) const override;

  const std::optional<std::filesystem::path>& key_folder() const { return key_folder_; }

 private:
  std::optional<std::filesystem::path> key_folder_;
  std::uint32_t uid_;
};

// "omra-launcher-keys" in the user's data folder ($XDG_DATA_HOME or ~/.local/share).
std::optional<std::filesystem::path> default_master_key_folder();
#endif

// The protection of the user running the process, in the default folder; built on first use.
const DataProtection& user_data_protection();

}  // namespace omra::platform
