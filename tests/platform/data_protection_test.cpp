/*
 * Checks the encryption of small secrets under a master key kept in a file. A MasterKeyProtection
 * is given a key folder and a user id; protect creates the key on first use and returns a blob,
 * and unprotect opens it only with the same key and user id. The key file is the state that
 * instances share, so the tests vary the folder, the id, the blob or the file itself and expect a
 * refusal.
 */
#include "platform/data_protection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace omra::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Process id plus a counter gives each test its own folder, also when several test processes run
// at once. The folder is cleared first in case an earlier process with the same id left one
// behind.
struct DataProtectionTest : ::testing::Test {
  fs::path dir;
  std::uint32_t uid = static_cast<std::uint32_t>(::geteuid());
  DataProtectionTest() {
    static std::atomic<int> n{0};
    dir = fs::temp_directory_path() /
          ("omra-dp-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~DataProtectionTest() override { fs::remove_all(dir); }
  // Neither level exists at the start, so the first protect has to create both.
  fs::path keys() const { return dir / "keys" / "inner"; }
};

// Drops the file type bits: a private folder's 040700 comes back as 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(DataProtectionTest, RoundTripThroughAPrivateMasterKey) {
  MasterKeyProtection protection(keys(), uid);
  const Bytes secret = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  auto blob = protection.protect(secret);
  ASSERT_TRUE(blob) << blob.error();
  // Header, nonce, ciphertext, tag; the secret itself nowhere in it.
  ASSERT_EQ(blob->size(), 5u + 12u + secret.size() + 16u);
  EXPECT_EQ(Bytes(blob->begin(), blob->begin() + 5), (Bytes{'O', 'M', 'D', 'P', 1}));
  // Looks for the first 8 bytes of the secret alone, which is stricter than looking for all 32: a
  // partial leak of the start would be found too.
  EXPECT_EQ(std::search(blob->begin(), blob->end(), secret.begin(), secret.begin() + 8),
            blob->end());
  EXPECT_EQ(mode_of(keys()), 0700u);
  EXPECT_EQ(mode_of(keys() / "master.key"), 0600u);
  EXPECT_EQ(fs::file_size(keys() / "master.key"), 32u);
  // Only the key is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(keys()), fs::directory_iterator()), 1);

  auto opened = protection.unprotect(*blob);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, secret);

  auto again = protection.protect(secret);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);  // a fresh nonce every time
  // A second instance opens the blob, so the key must come from the file and not from the first
  // object's memory.
  EXPECT_EQ(*MasterKeyProtection(keys(), uid).unprotect(*again), secret);
}

TEST_F(DataProtectionTest, BlobsDoNotOpenForAnotherUserOrAnotherKey) {
  // The other user's protection runs first and makes the master key that both then read: the
  // blobs differ in the bound user alone.
  MasterKeyProtection other(keys(), uid + 1);
  auto foreign = other.protect(Bytes(32, 9));
  ASSERT_TRUE(foreign) << foreign.error();
  MasterKeyProtection mine(keys(), uid);
  EXPECT_FALSE(mine.unprotect(*foreign));

  auto blob = mine.protect(Bytes(32, 9));
  ASSERT_TRUE(blob);
  MasterKeyProtection elsewhere(dir / "other-keys", uid);
  // Without this call the folder would hold no key, and the next unprotect would fail for that
  // reason instead of for a key that differs.
  ASSERT_TRUE(elsewhere.protect(Bytes(1, 0)));  // makes a different master key
  EXPECT_FALSE(elsewhere.unprotect(*blob));

  // The blob is 65 bytes here: offset 0 lies in the header, 5 is the first nonce byte, 20 and 40
  // fall in the ciphertext (17 to 48), and 64 is the last tag byte. One flipped bit in any of
  // these parts must be enough for a refusal.
  for (std::size_t i : {0u, 5u, 20u, 40u, static_cast<unsigned>(blob->size() - 1)}) {
    Bytes altered = *blob;
    altered[i] ^= 0x01;
    EXPECT_FALSE(mine.unprotect(altered)) << i;
  }
  EXPECT_FALSE(mine.unprotect(Bytes(blob->begin(), blob->end() - 1)));
  EXPECT_FALSE(mine.unprotect({}));
}

// The blob is well formed but made under another folder, so this one has no key yet. Reading must
// report that and not even create the folder, since a new key could not open an existing blob.
TEST_F(DataProtectionTest, UnprotectNeverCreatesAMasterKey) {
  MasterKeyProtection protection(keys(), uid);
  auto blob = MasterKeyProtection(dir / "k2", uid).protect(Bytes(32, 1));
  ASSERT_TRUE(blob);
  auto opened = protection.unprotect(*blob);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "master key: missing");
  EXPECT_FALSE(fs::exists(keys()));
}

TEST_F(DataProtectionTest, AMasterKeyThatIsNoPlainFileOfThisSizeIsRefused) {
  MasterKeyProtection protection(keys(), uid);
  auto blob = protection.protect(Bytes(32, 1));
  ASSERT_TRUE(blob);
  const fs::path key = keys() / "master.key";
  // The genuine key is kept as the link's target, so the refusal below is due to the link and not
  // to its content.
  fs::rename(key, dir / "real.key");

  fs::create_symlink(dir / "real.key", key);
  EXPECT_FALSE(protection.unprotect(*blob));
  EXPECT_FALSE(protection.protect(Bytes(32, 1)));  // and it is not replaced either
  EXPECT_TRUE(fs::is_symlink(key));
  // Removes the link only. Left in place, it would make the write below go through to real.key.
  fs::remove(key);

  std::ofstream(key, std::ios::binary) << "short";
  auto damaged = protection.unprotect(*blob);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "master key: damaged (wrong size)");
}

// Eight threads race to create the key. If two of them kept different keys, the blobs of the one
// whose file lost would no longer open.
TEST_F(DataProtectionTest, ConcurrentFirstUsesAgreeOnOneMasterKey) {
  MasterKeyProtection protection(keys(), uid);
  std::vector<Bytes> blobs(8);
  std::vector<std::thread> threads;
  // The vector already has its final size and each thread assigns only its own element, so no lock
  // is needed. A failed protect leaves an empty blob, which unprotect refuses below.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { blobs[i] = protection.protect(Bytes(32, i)).value_or(Bytes{}); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    auto opened = protection.unprotect(blobs[i]);
    ASSERT_TRUE(opened) << i;
    EXPECT_EQ(*opened, Bytes(32, i));
  }
}

TEST_F(DataProtectionTest, WithoutAFolderEveryCallFails) {
  MasterKeyProtection none(std::nullopt, uid);
  EXPECT_FALSE(none.protect(Bytes(32, 1)));
  EXPECT_FALSE(none.unprotect(Bytes(64, 1)));
}

// Only the last path component is compared, so the test holds wherever the data folder lies.
TEST(DataProtectionDefaults, MasterKeyFolderIsInTheUsersDataFolder) {
  auto folder = default_master_key_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->filename(), "omra-launcher-keys");
}

}  // namespace
}  // namespace omra::platform
