/*
 * Checks Ed25519 key derivation, signing, verification and public key validation. Hex vectors are
 * turned into fixed-size arrays, from which the tests derive the key, sign, and compare with the
 * listed bytes. Signing is deterministic, so whole signatures can be compared for equality. The
 * later tests reuse single vectors by index, alter one input at a time, and probe the edges of the
 * public key encoding.
 */
#include "crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/hex.hpp"

namespace omra::crypto {
namespace {

// Decodes hex into an array of exactly N bytes. A wrong length is recorded as a failure but does
// not stop the helper, since the fatal ASSERT macros need a function that returns void. The copy
// is therefore capped at the shorter length, and bytes that are not filled stay zero.
template <std::size_t N>
std::array<std::uint8_t, N> array_from_hex(std::string_view hex) {
  const auto bytes = hex_decode(hex).value();
  EXPECT_EQ(bytes.size(), N);
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// The fields other than the name are hex. The seed and the public key are 32 bytes each, the
// message may be empty, and the signature is 64 bytes: R in the first half, S in the second.
struct Rfc8032Vector {
  const char* name;
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};

// Other tests pick entries by position: index 1 for the one-byte message 0x72 and index 2 for
// af82. Add new vectors at the end, or those tests will pair a key with the wrong message.
const Rfc8032Vector vectors[] = {
    {"test 1 (empty message)", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    const auto seed = array_from_hex<32>(v.seed);
    const auto public_key = array_from_hex<32>(v.public_key);
    const auto message = hex_decode(v.message).value();
    const auto signature = array_from_hex<64>(v.signature);

    EXPECT_EQ(ed25519_public_key(seed), public_key);
    EXPECT_EQ(ed25519_sign(seed, message), signature);
    EXPECT_TRUE(ed25519_verify(public_key, message, signature));
    EXPECT_TRUE(is_valid_public_key(public_key));
  }
}

TEST(Ed25519, TextOverloadsSignTheSameBytes) {
  const auto seed = array_from_hex<32>(vectors[1].seed);
  const auto public_key = ed25519_public_key(seed);
  const auto signature = ed25519_sign(seed, std::string_view("\x72"));
  EXPECT_EQ(signature, array_from_hex<64>(vectors[1].signature));
  EXPECT_TRUE(ed25519_verify(public_key, std::string_view("\x72"), signature));
  // 0x73 differs from the signed 0x72 in one bit.
  EXPECT_FALSE(ed25519_verify(public_key, std::string_view("\x73"), signature));
}

TEST(Ed25519, VerifyRefusesAlteredInputs) {
  const auto seed = array_from_hex<32>(vectors[2].seed);
  const auto public_key = array_from_hex<32>(vectors[2].public_key);
  const auto other_key = array_from_hex<32>(vectors[1].public_key);
  const std::vector<std::uint8_t> message = {0xaf, 0x82};
  const auto signature = ed25519_sign(seed, message);

  // Each copy below changes one thing. Byte 3 of a signature lies in R, byte 40 in S, and byte 63
  // is the top byte of S, which is little-endian.
  auto changed_message = message;
  changed_message[1] ^= 0x01;
  auto changed_r = signature;
  changed_r[3] ^= 0x40;
  auto changed_s = signature;
  changed_s[40] ^= 0x01;
  // S with its top bits set is far above the group order.
  auto large_s = signature;
  large_s[63] = 0xff;
  // y = 2 is no point of the curve.
  Ed25519PublicKey not_a_point{};
  not_a_point[0] = 2;

  EXPECT_FALSE(ed25519_verify(public_key, changed_message, signature));
  EXPECT_FALSE(ed25519_verify(public_key, message, changed_r));
  EXPECT_FALSE(ed25519_verify(public_key, message, changed_s));
  EXPECT_FALSE(ed25519_verify(public_key, message, large_s));
  // A valid key that belongs to another seed must fail just as a malformed one does.
  EXPECT_FALSE(ed25519_verify(other_key, message, signature));
  EXPECT_FALSE(ed25519_verify(not_a_point, message, signature));
  // The unaltered inputs still pass, so the refusals above come from the changes and not from a
  // bad key or signature.
  EXPECT_TRUE(ed25519_verify(public_key, message, signature));
}

TEST(Ed25519, PublicKeyValidity) {
  // Little-endian y with the sign of x in the top bit; p = 2^255 - 19.
  struct Case {
    const char* name;
    const char* hex;
    bool valid;
  };
  // The first byte is the lowest, so p starts with ed and ends with 7f, and p - 1 starts with ec.
  // Setting the sign bit turns the final 7f into ff. For y = p - 1, y squared is 1, which makes x
  // zero; zero has no negative, so the form with the sign bit is refused. Values of y from p
  // upwards are refused even when their remainder is a point.
  const Case cases[] = {
      {"all zero: y = 0 is a point",
       "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 1, the neutral point",
       "0100000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 1 with the sign bit: x = 0 has no negative form",
       "0100000000000000000000000000000000000000000000000000000000000080", false},
      {"y = 2 has no x", "0200000000000000000000000000000000000000000000000000000000000000", false},
      {"y = 3", "0300000000000000000000000000000000000000000000000000000000000000", true},
      {"y = 3 with the sign bit",
       "0300000000000000000000000000000000000000000000000000000000000080", true},
      {"y = 7 has no x", "0700000000000000000000000000000000000000000000000000000000000000", false},
      {"y = p - 1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"y = p - 1 with the sign bit: x = 0 again",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
      {"y = p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p + 1, the non-canonical form of y = 1",
       "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_public_key(array_from_hex<32>(c.hex)), c.valid);
  }
}

}  // namespace
}  // namespace omra::crypto
