/*
 * Exercises load_or_create_keystore and delete_keystore on real files in a temporary folder. A
 * first use creates a protected key file, going through a temporary name with a lock file beside
 * it, and later uses must return that same key. The tests then damage, block or race these files:
 * a stored key that cannot be opened has to yield an error and stay as it was, not be replaced by
 * a new one. The fixture gives each test its own data path and a protection whose keys live in a
 * sibling folder.
 */
#include "account/keystore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "account_test_env.hpp"
#include "support/system_text.hpp"
#ifndef _WIN32
#include "support/forked_child.hpp"
#endif

namespace omra::account {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct KeystoreTest : ::testing::Test {
  TempDir temp;
  // Just a path: the fixture creates neither level, so a first use has to make both folders
  // itself.
  std::filesystem::path data = temp.path() / "data" / "nested";
  testing::UserProtection protection = testing::test_protection(temp.path() / "keys");
};

TEST_F(KeystoreTest, FirstUseCreatesTheFolderAndOneProtectedFileThenLoadsTheSameKey) {
  auto first = load_or_create_keystore(data, protection);
  ASSERT_TRUE(first) << first.error().display();
  // A 32-byte public key takes 44 base64 characters: ten full groups give 40, and the two bytes
  // left over give three more and one '='.
  EXPECT_EQ(first->pubkey_b64().size(), 44u);
  EXPECT_EQ(first->pubkey_b64().back(), '=');

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data))
    names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a literal list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keystore.bin", "keystore.bin.lock"}));

  // The seed is never on disk in the clear.
  const std::string stored = read_file(data / "keystore.bin");
  const std::string seed(first->seed().begin(), first->seed().end());
  EXPECT_EQ(stored.find(seed), std::string::npos);

  auto second = load_or_create_keystore(data, protection);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->public_key(), first->public_key());
  // Loading must leave the blob alone; the same bytes on disk show that the second call did not
  // store a different one.
  EXPECT_EQ(read_file(data / "keystore.bin"), stored);
}

TEST_F(KeystoreTest, BrokenFilesFailWithTheirTextAndAreLeftAsTheyWere) {
#ifndef _WIN32
  // Made first, so it creates the master key that this user's protection then shares: the blob
  // differs only in the user bound into it.
  auto other_user = platform::MasterKeyProtection(temp.path() / "keys",
                                                  static_cast<std::uint32_t>(::geteuid()) + 1);
  auto foreign = other_user.protect(testing::rfc8032_seed());
  ASSERT_TRUE(foreign);
#endif
  // This blob opens correctly but holds 16 bytes, so it gets past the protection and fails on the
  // seed length instead. That is why its expected text starts with `ed25519` and not `dpapi`.
  auto short_seed = protection.protect(std::vector<std::uint8_t>(16, 7));
  ASSERT_TRUE(short_seed);
#ifndef _WIN32  // Wine's data protection takes no empty secret
  auto empty_seed = protection.protect({});
  ASSERT_TRUE(empty_seed);
#endif
  auto valid = protection.protect(testing::rfc8032_seed());
  ASSERT_TRUE(valid);
  std::string truncated(valid->begin(), valid->end() - 1);
  std::string flipped(valid->begin(), valid->end());
  // One changed bit with the length kept: the blob has to be refused, not opened to a different
  // seed that would silently become a new identity.
  flipped[10] ^= 1;

  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The plain seed case has exactly the 32 bytes a seed needs but was never protected, so it must
  // fail in the protection and not be accepted as a key.
  std::vector<Case> cases = {
      {"empty", "", "dpapi: CryptUnprotectData failed"},
      {"truncated", truncated, "dpapi: CryptUnprotectData failed"},
      {"altered", flipped, "dpapi: CryptUnprotectData failed"},
      {"plain seed", std::string(32, 'k'), "dpapi: CryptUnprotectData failed"},
      {"16-byte seed", std::string(short_seed->begin(), short_seed->end()),
       "ed25519: decrypted seed not 32 bytes (16)"},
  };
#ifndef _WIN32
  cases.push_back({"0-byte seed", std::string(empty_seed->begin(), empty_seed->end()),
                   "ed25519: decrypted seed not 32 bytes (0)"});
  cases.push_back({"another user's blob", std::string(foreign->begin(), foreign->end()),
                   "dpapi: CryptUnprotectData failed"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(data / "keystore.bin", c.bytes);
    auto key = load_or_create_keystore(data, protection);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().display(), c.text);
    // A failed load must not fall through to creation, since that would overwrite the stored blob
    // and lose the key for good.
    EXPECT_EQ(read_file(data / "keystore.bin"), c.bytes);
  }
}

// The master key file and its folder are the Linux form of the protection.
#ifndef _WIN32
TEST_F(KeystoreTest, AKeyStoreWithoutItsMasterKeyFailsAndIsKept) {
  ASSERT_TRUE(load_or_create_keystore(data, protection));
  const std::string stored = read_file(data / "keystore.bin");
  std::filesystem::remove(temp.path() / "keys" / "master.key");
  auto key = load_or_create_keystore(data, protection);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().display(), "dpapi: CryptUnprotectData failed");
  EXPECT_EQ(read_file(data / "keystore.bin"), stored);
  // The load must not make a new master key on its way either: a different one could not open the
  // blob that is already stored.
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "keys" / "master.key"));
}
#endif

TEST_F(KeystoreTest, UnreadableOrUncreatableKeyStoreIsAnIoError) {
  // A folder where the key file should be: it exists but cannot be read.
  std::filesystem::create_directories(data / "keystore.bin");
  auto unreadable = load_or_create_keystore(data, protection);
  ASSERT_FALSE(unreadable);
  // The Linux wording is a literal here although this test also runs on Windows, so reading a
  // folder has to give this text on both.
  EXPECT_EQ(unreadable.error().display(), "io: Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(data / "keystore.bin"));

  // A file where the data folder should be.
  write_file(temp.path() / "blocked", "x");
  auto blocked = load_or_create_keystore(temp.path() / "blocked" / "data", protection);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display().rfind("io: Not a directory (os error 20)", 0), 0u)
      << blocked.error().display();
}

#ifndef _WIN32
TEST_F(KeystoreTest, ProtectionFailureOnCreateIsDpapiAndWritesNothing) {
  // The master key's folder cannot be made: a file stands in its place.
  write_file(temp.path() / "nokeys", "x");
  platform::MasterKeyProtection broken(temp.path() / "nokeys",
                                       static_cast<std::uint32_t>(::geteuid()));
  auto key = load_or_create_keystore(data, broken);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().display(), "dpapi: CryptProtectData failed");
  // Protection fails while the key is being made, hence CryptProtectData in the text instead of
  // CryptUnprotectData. Nothing may be left under the final or the temporary name.
  EXPECT_FALSE(std::filesystem::exists(data / "keystore.bin"));
  EXPECT_FALSE(std::filesystem::exists(data / "keystore.bin.tmp"));
}
#endif

// Making links takes a privilege on Windows that a user's launcher does not have.
#ifndef _WIN32
TEST_F(KeystoreTest, APlantedLinkAtTheTemporaryNameIsReplacedNotFollowed) {
  const auto other = data / "other.txt";
  write_file(other, "someone else's file");
  // The mode is set outright so that the comparison below does not depend on the umask of whoever
  // runs the test.
  std::filesystem::permissions(other, std::filesystem::perms(0644));
  std::filesystem::create_symlink(other, data / "keystore.bin.tmp");
  ASSERT_TRUE(load_or_create_keystore(data, protection));
  EXPECT_EQ(read_file(other), "someone else's file");
  EXPECT_EQ(std::filesystem::status(other).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data / "keystore.bin.tmp")));
  // status() would follow a link and report other.txt, itself a regular file. symlink_status looks
  // at the entry, so a planted link that had been renamed into place would show up here.
  auto st = std::filesystem::symlink_status(data / "keystore.bin");
  EXPECT_EQ(st.type(), std::filesystem::file_type::regular);
  EXPECT_EQ(st.permissions() & std::filesystem::perms::all, std::filesystem::perms(0600));
}
#endif

TEST_F(KeystoreTest, TheKeyIsWrittenThroughKeystoreBinTmpALeftOverIsOverwrittenAFolderFails) {
  // A file a broken-off creation left behind.
  std::filesystem::create_directories(data);
  // Had the new blob been written over these 100 bytes without cutting them off, a shorter blob
  // would keep a tail of 'x'. The second load below would then fail on it.
  write_file(data / "keystore.bin.tmp", std::string(100, 'x'));
  auto first = load_or_create_keystore(data, protection);
  ASSERT_TRUE(first) << first.error().display();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keystore.bin", "keystore.bin.lock"}));
  auto again = load_or_create_keystore(data, protection);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->public_key(), first->public_key());

  // A folder of that name is no left-over: it stays, and the creation fails.
  ASSERT_TRUE(delete_keystore(data));
  // The key file was deleted just above because a present key would simply be loaded, without any
  // need for the temporary name. The inner folder keeps the outer one from being empty, so a plain
  // remove cannot clear it out of the way.
  std::filesystem::create_directories(data / "keystore.bin.tmp" / "inside");
  auto blocked = load_or_create_keystore(data, protection);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(),
            "io: " + test::system_text(EISDIR, test::windows_access_denied));
  EXPECT_TRUE(std::filesystem::is_directory(data / "keystore.bin.tmp" / "inside"));
  EXPECT_FALSE(std::filesystem::exists(data / "keystore.bin"));
}

TEST_F(KeystoreTest, ConcurrentFirstUsesEndWithOneKey) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not reallocate and each thread writes an
  // element of its own without a lock.
  std::vector<std::string> keys(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto key = load_or_create_keystore(data, protection);
      // An error text goes into the same slot as a key, so a thread that failed shows up as a
      // mismatch in the comparison below.
      keys[i] = key ? key->pubkey_b64() : key.error().display();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
  // Equality alone would also hold if the eight threads had failed with one and the same text; the
  // length of a base64 key rules that out for the texts expected in these tests.
  EXPECT_EQ(keys[0].size(), 44u);
}

#ifndef _WIN32
// Two launchers starting at once on a fresh folder, each in its own process: both must answer
// the one key that ends up on disk, never one of their own that the other's write replaced.
TEST_F(KeystoreTest, TwoProcessesFirstUsesAnswerTheStoredKey) {
  // The master key is made once here; its own creation between processes is the protection's.
  ASSERT_TRUE(load_or_create_keystore(temp.path() / "warm-up", protection));
  constexpr int rounds = 100;
  int mismatched = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each round gets a fresh folder, because a race between first uses can happen just once per
    // folder.
    const auto folder = temp.path() / ("round-" + std::to_string(round));
    auto first_use = [&](const char* answer_name) {
      // `answer_name` is copied because it is a parameter of the outer lambda and is gone by the
      // time the child's function runs. The names taken by reference live until the round ends.
      return [&, answer_name] {
        auto key = load_or_create_keystore(folder, protection);
        // A forked child does not share its memory with the parent, so the answer travels through
        // a file; the exit code tells just success or failure.
        write_file(temp.path() / (std::to_string(round) + answer_name),
                   key ? key->pubkey_b64() : key.error().display());
        return key ? 0 : 1;
      };
    };
    test::ForkedChild a(first_use(".a"));
    // Both children are started before either is waited for; waiting for the first here would let
    // it finish alone and remove the race.
    test::ForkedChild b(first_use(".b"));
    ASSERT_TRUE(a.started() && b.started());
    const auto ended_a = a.wait_for(std::chrono::seconds(30));
    const auto ended_b = b.wait_for(std::chrono::seconds(30));
    ASSERT_TRUE(ended_a && ended_b) << "round " << round << " did not end";
    const std::string answer_a = read_file(temp.path() / (std::to_string(round) + ".a"));
    const std::string answer_b = read_file(temp.path() / (std::to_string(round) + ".b"));
    ASSERT_EQ(*ended_a, 0) << answer_a;
    ASSERT_EQ(*ended_b, 0) << answer_b;
    // With both children finished, this load reads the key that stayed on disk, and both answers
    // are measured against it. Comparing the two answers with each other would not show whether
    // the stored key is theirs.
    auto stored = load_or_create_keystore(folder, protection);
    ASSERT_TRUE(stored) << stored.error().display();
    // Mismatches are counted, not asserted, so the remaining rounds still run and the final
    // message tells how often the race was lost.
    if (answer_a != stored->pubkey_b64() || answer_b != stored->pubkey_b64()) ++mismatched;
  }
  EXPECT_EQ(mismatched, 0) << "rounds in which a process answered a key not on disk";
}
#endif

TEST_F(KeystoreTest, DeleteRemovesOnlyTheKeyAndTheNextLoadMakesANewOne) {
  EXPECT_TRUE(delete_keystore(data));  // nothing there: no error

  auto first = load_or_create_keystore(data, protection);
  ASSERT_TRUE(first);
  // Planted to show that deleting touches keystore.bin alone. It is still there at the next load,
  // which therefore has to create its key over a left-over.
  write_file(data / "keystore.bin.tmp", "left over");
  ASSERT_TRUE(delete_keystore(data));
  EXPECT_FALSE(std::filesystem::exists(data / "keystore.bin"));
  EXPECT_TRUE(std::filesystem::exists(data / "keystore.bin.tmp"));

  auto second = load_or_create_keystore(data, protection);
  ASSERT_TRUE(second);
  EXPECT_NE(second->public_key(), first->public_key());
}

TEST(DeviceKeyTest, PublicKeyOfTheRfc8032Seed) {
  // The seed alone determines the public key, so one standard vector checks both the derivation
  // and the base64 form.
  DeviceKey key(testing::rfc8032_seed());
  EXPECT_EQ(key.pubkey_b64(), testing::rfc8032_public_b64);
}

}  // namespace
}  // namespace omra::account
