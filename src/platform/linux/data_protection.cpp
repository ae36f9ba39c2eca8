/*
 * Encrypts small secrets with AES-256-GCM under one random master key per user, kept in a file in
 * that user's data folder. protect loads the key, or creates it on first use, and returns a blob
 * made of header, nonce, ciphertext and tag. unprotect checks the layout, loads the same key and
 * gives the secret back only if the tag matches. The header and the user id are authenticated with
 * the data, so a blob opens only with the same key and for the same user id.
 */
#include "platform/data_protection.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "crypto/random.hpp"
#include "platform/file_io.hpp"
#include "platform/known_folders.hpp"
#include "platform/system_error_text.hpp"

namespace omra::platform {

namespace {

// Starts every blob and is authenticated with it, so changing a byte here makes existing blobs
// unreadable.
constexpr std::array<std::uint8_t, 5> header = {'O', 'M', 'D', 'P', 0x01};
// 12 bytes is the nonce length OpenSSL assumes for GCM; another size would have to be set on the
// context first.
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::size_t key_size = 32;
constexpr const char* key_file = "master.key";

using MasterKey = std::array<std::uint8_t, key_size>;
using Result = std::expected<std::vector<std::uint8_t>, std::string>;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The user id is not stored in the blob. Both directions rebuild it from uid_, and a different id
// makes the tag check fail.
std::array<std::uint8_t, header.size() + 4> associated_data(std::uint32_t uid) {
  std::array<std::uint8_t, header.size() + 4> aad{};
  std::memcpy(aad.data(), header.data(), header.size());
  // The id is written highest byte first on every machine: 1000 becomes 00 00 03 e8. The indexes 5
  // to 8 follow the five header bytes and must move if the header grows.
  aad[5] = static_cast<std::uint8_t>(uid >> 24);
  aad[6] = static_cast<std::uint8_t>(uid >> 16);
  aad[7] = static_cast<std::uint8_t>(uid >> 8);
  aad[8] = static_cast<std::uint8_t>(uid);
  return aad;
}

// Reports the oldest queued error and empties the queue, so that a later failure is not explained
// by a leftover from this one.
std::string openssl_text(const char* what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text = what;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return text;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
  return platform::write_all(fd, std::string_view(reinterpret_cast<const char*>(data), size))
      .has_value();
}

// Reads the master key without following a link someone put in its place, and only from a
// plain file of this user of exactly the key's size.
std::expected<std::optional<MasterKey>, std::string> read_master_key(
    const std::filesystem::path& file, std::uint32_t uid) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing key is not an error here: protect answers it by creating one, unprotect by
    // refusing.
    if (errno == ENOENT) return std::optional<MasterKey>{};
    return std::unexpected("master key: " + errno_text(errno));
  }
  UniqueFd closer{fd};
  struct stat st {};
  // The checks ask the open descriptor, not the path, so they hold for the very file that is read
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return std::unexpected("master key: " + errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("master key: not a regular file");
  if (st.st_uid != uid) return std::unexpected("master key: owned by another user");
  if (st.st_size != static_cast<off_t>(key_size))
    return std::unexpected("master key: damaged (wrong size)");
  MasterKey key{};
  std::size_t got = 0;
  // One read may return fewer bytes than asked. An end of file before 32 bytes is a failure, so a
  // partial key is never used.
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected("master key: short read");
    got += static_cast<std::size_t>(n);
  }
  return std::optional<MasterKey>{key};
}

// Creates the folder (0700) and a new master key, unless another thread or process got there
// first: the key is written in full under a temporary name and then linked into place, which
// never replaces an existing key, so every blob ever made stays readable.
std::expected<MasterKey, std::string> create_master_key(const std::filesystem::path& folder,
                                                        std::uint32_t uid) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("master key folder: " + system_error_text(ec));
  // New folders get their mode from the umask, and an existing one keeps what it had, so the mode
  // is set explicitly in both cases.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected("master key folder: " + system_error_text(ec));

  auto random = crypto::random_bytes(key_size);
  if (!random) return std::unexpected(random.error());
  MasterKey key{};
  std::memcpy(key.data(), random->data(), key.size());

  // The temporary lies in the same folder because a link or rename cannot cross file systems.
  // mkostemp replaces the X's in `tmp` itself, which then holds the real name.
  std::string tmp = (folder / "master.key.XXXXXX").string();
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected("master key: " + errno_text(errno));
  bool written = false;
  {
    UniqueFd closer{fd};
    // The key is flushed to disk before it gets its final name, so a crash should not leave that
    // name on an incomplete key.
    written = write_all(fd, key.data(), key.size()) && ::fsync(fd) == 0;
  }
  if (!written) {
    int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected("master key: " + errno_text(err));
  }
  const auto target = folder / key_file;
  int rc = ::link(tmp.c_str(), target.c_str());
  // Saved at once, because the unlink below may overwrite errno.
  int err = errno;
  if (rc != 0 && (err == EPERM || err == EOPNOTSUPP)) {
    // A file system without hard links: fall back to a rename, which is atomic as well.
    rc = ::rename(tmp.c_str(), target.c_str());
    err = errno;
  }
  ::unlink(tmp.c_str());
  if (rc == 0) return key;
  if (err != EEXIST) return std::unexpected("master key: " + errno_text(err));
  // Someone else's key came first. It must be used in place of ours, or blobs sealed with ours
  // could not be opened later.
  auto existing = read_master_key(target, uid);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) return std::unexpected("master key: vanished while being created");
  return **existing;
}

}  // namespace

MasterKeyProtection::MasterKeyProtection(std::optional<std::filesystem::path> key_folder,
                                         std::uint32_t uid)
    : key_folder_(std::move(key_folder)), uid_(uid) {}

// A key file that exists but is damaged or owned by another user is an error and is never
// replaced, since a new key would make the earlier blobs unreadable.
Result MasterKeyProtection::protect(std::span<const std::uint8_t> secret) const {
  if (!key_folder_) return std::unexpected("no per-user data folder for the master key");
  auto loaded = read_master_key(*key_folder_ / key_file, uid_);
  if (!loaded) return std::unexpected(loaded.error());
  MasterKey key{};
  if (*loaded) {
    key = **loaded;
  } else {
    auto created = create_master_key(*key_folder_, uid_);
    if (!created) return std::unexpected(created.error());
    key = *created;
  }

  // Each call needs a fresh nonce, because GCM loses its protection when one repeats under the
  // same key. Sealing the same secret twice therefore gives different blobs.
  auto nonce = crypto::random_bytes(nonce_size);
  if (!nonce) return std::unexpected(nonce.error());
  const auto aad = associated_data(uid_);

  // A secret of 20 bytes gives 5 + 12 + 20 + 16 = 53 bytes, with the ciphertext at offset 17 and
  // the tag at 37.
  std::vector<std::uint8_t> blob(header.size() + nonce_size + secret.size() + tag_size);
  std::memcpy(blob.data(), header.data(), header.size());
  std::memcpy(blob.data() + header.size(), nonce->data(), nonce_size);
  std::uint8_t* out = blob.data() + header.size() + nonce_size;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order matters: the associated data goes in first, with a null output, then the secret, and
  // the tag can be fetched only after the final step. GCM does not pad, so the ciphertext is as
  // long as the secret and the final step adds nothing.
  bool ok =
      ctx &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce->data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out, &len, secret.data(), static_cast<int>(secret.size())) ==
          1 &&
      EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size, out + secret.size()) == 1;
  // Done before `ok` is tested, so that a failed encryption wipes this copy as well.
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return std::unexpected(openssl_text("aes-256-gcm encrypt"));
  return blob;
}

// Never creates a key, since a new one could not open a blob that already exists.
Result MasterKeyProtection::unprotect(std::span<const std::uint8_t> blob) const {
  if (!key_folder_) return std::unexpected("no per-user data folder for the master key");
  // At least 33 bytes are needed, which also keeps the subtraction for cipher_size from wrapping
  // around. A blob of exactly 33 holds an empty secret.
  if (blob.size() < header.size() + nonce_size + tag_size ||
      std::memcmp(blob.data(), header.data(), header.size()) != 0)
    return std::unexpected("not a protected blob");
  auto loaded = read_master_key(*key_folder_ / key_file, uid_);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected("master key: missing");
  MasterKey key = **loaded;

  const auto aad = associated_data(uid_);
  const std::uint8_t* nonce = blob.data() + header.size();
  const std::uint8_t* cipher = nonce + nonce_size;
  const std::size_t cipher_size = blob.size() - header.size() - nonce_size - tag_size;
  std::array<std::uint8_t, tag_size> tag{};
  // Copied out because the OpenSSL call that sets the tag takes a pointer to writable memory, and
  // the blob is const.
  std::memcpy(tag.data(), cipher + cipher_size, tag_size);

  std::vector<std::uint8_t> secret(cipher_size);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), secret.data(), &len, cipher, static_cast<int>(cipher_size)) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag.data()) == 1;
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) return std::unexpected(openssl_text("aes-256-gcm decrypt"));
  // The decrypted bytes are already in `secret` but unverified; only this step compares the tag.
  // On a mismatch they are wiped and never returned.
  if (EVP_DecryptFinal_ex(ctx.get(), secret.data() + len, &len) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(secret.data(), secret.size());
    return std::unexpected("authentication failed (another user, another machine or damaged)");
  }
  return secret;
}

// Without a base folder there is no fallback place: protect and unprotect then both return an
// error.
std::optional<std::filesystem::path> default_master_key_folder() {
  auto base = roaming_app_data_dir();
  if (!base) return std::nullopt;
  return *base / "omra-launcher-keys";
}

// Built on the first call and shared afterwards. The folder and the effective user id are fixed at
// that moment, so later changes to the environment or the user have no effect.
const DataProtection& user_data_protection() {
  static const MasterKeyProtection protection(default_master_key_folder(),
                                              static_cast<std::uint32_t>(::geteuid()));
  return protection;
}

}  // namespace omra::platform
