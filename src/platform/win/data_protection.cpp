#include "platform/data_protection.hpp"

// clang-format off
// The system headers build on one another: this order.
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <cstring>

namespace omra::platform {

namespace {

using Result = std::expected<std::vector<std::uint8_t>, std::string>;

DATA_BLOB blob_of(std::span<const std::uint8_t> bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

// Copies the system's buffer out and frees it, wiping it first when it held a secret.
std::vector<std::uint8_t> take(DATA_BLOB& out, bool secret) {
  std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
  if (secret) ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return bytes;
}

}  // namespace

Result SystemUserProtection::protect(std::span<const std::uint8_t> secret) const {
  if (secret.size() > 0xffffffffu) return std::unexpected(std::string("CryptProtectData failed"));
  DATA_BLOB in = blob_of(secret);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
    return std::unexpected(std::string("CryptProtectData failed"));
  return take(out, false);
}

Result SystemUserProtection::unprotect(std::span<const std::uint8_t> blob) const {
  if (blob.size() > 0xffffffffu) return std::unexpected(std::string("CryptUnprotectData failed"));
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
    return std::unexpected(std::string("CryptUnprotectData failed"));
  return take(out, true);
}

const DataProtection& user_data_protection() {
  static const SystemUserProtection protection;
  return protection;
}

}  // namespace omra::platform
