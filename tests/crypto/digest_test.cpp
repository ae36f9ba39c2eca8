/*
 * Checks four digest algorithms against known answers and checks that the ways to reach them
 * agree. One table of inputs and lower-case hex feeds the one-shot functions, the typed functions
 * and the streaming Hasher. The Hasher tests then vary how the input is cut up and what happens to
 * the object between updates: finish() must leave it ready for a new message, and a move must
 * carry a half-fed state along.
 */
#include "crypto/digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/hex.hpp"
#include "support/text_bytes.hpp"

namespace omra::crypto {
namespace {

struct KnownDigest {
  DigestAlgorithm algorithm;
  std::string input;
  std::string hex;
};

const std::vector<KnownDigest>& known_digests() {
  // Built once on the first call, so the returned reference stays valid for the whole run. The
  // 56-byte SHA-256 input does not fit one 64-byte block together with its padding byte and 8-byte
  // length, which forces a second block.
  static const std::vector<KnownDigest> cases = {
      {DigestAlgorithm::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestAlgorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::sha256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestAlgorithm::sha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {DigestAlgorithm::sha512, "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {DigestAlgorithm::sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {DigestAlgorithm::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgorithm::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  return cases;
}

using test::byte_view;

// The typed one-shots must agree with the algorithm-selected ones.
std::string typed_hex(DigestAlgorithm algorithm, const std::string& input) {
  switch (algorithm) {
    case DigestAlgorithm::sha1:
      return hex_encode(sha1(input));
    case DigestAlgorithm::sha256:
      return hex_encode(sha256(input));
    case DigestAlgorithm::sha512:
      return hex_encode(sha512(input));
    case DigestAlgorithm::md5:
      return hex_encode(md5(input));
  }
  // Reached only by a value outside the four cases. The empty text then fails the comparison,
  // because no expected hex is empty.
  return {};
}

TEST(Digest, KnownAnswersThroughEveryEntryPoint) {
  for (const auto& c : known_digests()) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(digest_hex(c.algorithm, c.input), c.hex);
    EXPECT_EQ(digest_hex(c.algorithm, byte_view(c.input)), c.hex);
    EXPECT_EQ(hex_encode(digest(c.algorithm, c.input)), c.hex);
    // The selected form returns a digest whose length is known only at run time, so its size is
    // checked against digest_size().
    EXPECT_EQ(digest(c.algorithm, c.input).size(), digest_size(c.algorithm));
    EXPECT_EQ(typed_hex(c.algorithm, c.input), c.hex);

    Hasher hasher(c.algorithm);
    hasher.update(c.input);
    EXPECT_EQ(hasher.finish_hex(), c.hex);
  }
}

TEST(Digest, TypedOneShotsTakeBytes) {
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  EXPECT_EQ(hex_encode(sha256(abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha1(abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex_encode(md5(abc)), "900150983cd24fb0d6963f7d28e17f72");
  // Compares only the first 8 bytes; the whole digest is covered by the known answers.
  EXPECT_EQ(hex_encode(sha512(abc)).substr(0, 16), "ddaf35a193617aba");
}

TEST(Hasher, StreamedPiecesGiveTheWholeDigest) {
  // One million 'a' in uneven pieces, as a download arrives.
  const std::string piece(977, 'a');
  Hasher hasher(DigestAlgorithm::sha256);
  std::size_t fed = 0;
  // 1023 pieces fit, which is 999471 bytes, and the update after the loop adds the other 529. As
  // 977 is 15 * 64 + 17, the pieces end at shifting places within a block.
  while (fed + piece.size() <= 1'000'000) {
    hasher.update(piece);
    fed += piece.size();
  }
  hasher.update(std::string(1'000'000 - fed, 'a'));
  // An empty update must leave the running digest as it is.
  hasher.update(std::string_view{});
  EXPECT_EQ(hasher.finish_hex(),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Hasher, EveryAlgorithmStreamsLikeItsOneShot) {
  const std::string text = "The quick brown fox jumps over the lazy dog, twice or more.";
  for (const auto algorithm : {DigestAlgorithm::sha1, DigestAlgorithm::sha256,
                               DigestAlgorithm::sha512, DigestAlgorithm::md5}) {
    Hasher hasher(algorithm);
    EXPECT_EQ(hasher.algorithm(), algorithm);
    // One byte per update makes the hasher carry a partly filled block from call to call.
    for (const char c : text) hasher.update(std::string_view(&c, 1));
    EXPECT_EQ(hasher.finish(), digest(algorithm, text));
  }
}

TEST(Hasher, StartsOverAfterFinishAndSurvivesAMove) {
  Hasher first(DigestAlgorithm::sha256);
  first.update("something else entirely");
  // The result is dropped on purpose: the call matters for its reset, without which the first text
  // would still be part of the digest below.
  first.finish();
  first.update("ab");
  // The move happens between "ab" and "c", so the digest of "abc" comes out only if the pending
  // bytes move too.
  Hasher moved = std::move(first);
  moved.update("c");
  EXPECT_EQ(moved.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Nothing was fed since the last finish, so this is the digest of the empty message.
  EXPECT_EQ(moved.finish_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace omra::crypto
