/*
 * Checks how release signatures are verified: the publisher signs the SHA-256 digest of the data
 * with Ed25519, and both key and signature travel as Base64. The fixture makes a key pair from a
 * fixed seed and passes the public half through the configuration, as the program would read it.
 * Two readers of the signature text are covered. verify_signature answers yes or no and tolerates
 * white space around the text, while the update functions take the text exactly and name the
 * reason for a failure.
 */
#include "crypto/release_signature.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/digest.hpp"
#include "support/text_bytes.hpp"

namespace omra::crypto {
namespace {

using test::byte_view;

// Starts from the build's own configuration and replaces only the release key.
Config config_with_key(std::string key_b64) {
  Config config = build_config();
  config.release_pubkey_b64 = std::move(key_b64);
  return config;
}

// A publisher key made from a fixed seed, and a manifest signed the way the publisher signs:
// over the SHA-256 digest of the bytes.
class ReleaseSignature : public ::testing::Test {
 protected:
  // The order matters: the seed is filled first, the public key is derived from it, and key_ is
  // read back from the encoded public key. The fixed seed text gives the same keys and signatures
  // on each run.
  ReleaseSignature() {
    const Sha256Digest seed_digest = sha256("omra release signature test seed");
    std::copy(seed_digest.begin(), seed_digest.end(), seed_.begin());
    public_key_ = ed25519_public_key(seed_);
    key_ = update_public_key(config_with_key(base64_encode(public_key_))).value();
  }

  // Signs the 32 digest bytes, not the data, and returns the 88-character text that the verifiers
  // expect.
  std::string sign_digest_of(std::string_view data) const {
    return base64_encode(ed25519_sign(seed_, sha256(data)));
  }

  Ed25519Seed seed_{};
  Ed25519PublicKey public_key_{};
  ReleaseKey key_{};
  const std::string manifest_ = R"({"version":"1.4.2","files":[]})";
};

TEST_F(ReleaseSignature, ConfiguredKeyIsTheDecodedPoint) {
  EXPECT_EQ(key_.public_key, public_key_);
}

TEST_F(ReleaseSignature, KeySettingDefectsReadAsNotConfigured) {
  const std::string good = base64_encode(public_key_);
  std::vector<std::uint8_t> short_key(public_key_.begin(), public_key_.end() - 1);
  std::vector<std::uint8_t> long_key(public_key_.begin(), public_key_.end());
  long_key.push_back(0);
  std::vector<std::uint8_t> y_two(32, 0);
  y_two[0] = 2;
  // Little-endian p = 2^255 - 19: ed, thirty times ff, then 7f. It is the smallest y that is out
  // of range.
  std::vector<std::uint8_t> y_p(32, 0xff);
  y_p[0] = 0xed;
  y_p[31] = 0x7f;

  struct Case {
    const char* name;
    std::string setting;
  };
  // 31, 32 and 33 bytes all encode to 44 characters, so the size has to be checked after decoding.
  // The 32-byte key ends in one "=", which is what cutting the text to 43 characters removes.
  // Unlike the signature text, the key setting is not trimmed, so a trailing line feed counts as a
  // defect.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"31 bytes", base64_encode(short_key)},
      {"33 bytes", base64_encode(long_key)},
      {"the zero placeholder", std::string(43, 'A') + "="},
      {"no curve point", base64_encode(y_two)},
      {"y not below p", base64_encode(y_p)},
      {"padding missing", good.substr(0, 43)},
      {"trailing line feed", good + "\n"},
      {"not base64", "not a key at all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(update_public_key(config_with_key(c.setting)).has_value());
  }
}

TEST_F(ReleaseSignature, SignatureTextVariants) {
  const std::string sig = sign_digest_of(manifest_);
  ASSERT_EQ(sig.size(), 88u);
  std::string url_safe = sig;
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  // With neither '+' nor '/' in the signature, both texts would be the same and the url-safe case
  // below would be accepted.
  ASSERT_NE(url_safe, sig) << "pick a seed whose signature holds '+' or '/'";
  const auto raw = base64_decode(sig).value();
  const std::vector<std::uint8_t> sixty_three(raw.begin(), raw.end() - 1);
  std::vector<std::uint8_t> sixty_five = raw;
  sixty_five.push_back(0);

  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Only the ends are trimmed, Unicode spaces included: C2 A0 is U+00A0 and E3 80 80 is U+3000. A
  // break in the middle stays and is refused. The last two cases are well-formed signatures by the
  // right key over the wrong message, so they fail in the Ed25519 check itself.
  const std::vector<Case> cases = {
      {"as published", sig, true},
      {"final line feed", sig + "\n", true},
      {"final carriage return and line feed", sig + "\r\n", true},
      {"blanks and tabs around", " \t" + sig + " \t", true},
      {"no-break space and ideographic space around", "\xC2\xA0" + sig + "\xE3\x80\x80", true},
      {"line break inside", sig.substr(0, 44) + "\n" + sig.substr(44), false},
      {"padding removed", sig.substr(0, 86), false},
      {"url-safe alphabet", url_safe, false},
      {"63 bytes", base64_encode(sixty_three), false},
      {"65 bytes", base64_encode(sixty_five), false},
      {"empty", "", false},
      {"over the raw bytes", base64_encode(ed25519_sign(seed_, manifest_)), false},
      {"over the hex digest text",
       base64_encode(ed25519_sign(seed_, digest_hex(DigestAlgorithm::sha256, manifest_))), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_signature(key_, manifest_, c.text), c.valid);
    EXPECT_EQ(verify_signature(key_, byte_view(manifest_), c.text), c.valid);
  }
}

TEST_F(ReleaseSignature, ChangedDataOrOtherKeyFails) {
  const std::string sig = sign_digest_of(manifest_);
  std::string changed = manifest_;
  // Index 12 is the first digit of the version, so 1.4.2 becomes 0.4.2 and the manifest stays
  // well-formed JSON.
  changed[12] ^= 0x01;
  EXPECT_FALSE(verify_signature(key_, changed, sig));
  EXPECT_FALSE(verify_signature(key_, manifest_ + " ", sig));

  Ed25519Seed other_seed = seed_;
  // One changed seed bit yields an unrelated key pair, and its public key still passes the setting
  // check.
  other_seed[0] ^= 0x01;
  const auto other_key =
      update_public_key(config_with_key(base64_encode(ed25519_public_key(other_seed)))).value();
  EXPECT_FALSE(verify_signature(other_key, manifest_, sig));
}

TEST_F(ReleaseSignature, EmptyDataIsSignedThroughItsDigest) {
  EXPECT_TRUE(verify_signature(key_, std::string_view{}, sign_digest_of("")));
  // Signing the empty message itself is not the same as signing the digest of empty data.
  EXPECT_FALSE(verify_signature(key_, std::string_view{}, base64_encode(ed25519_sign(seed_, ""))));
}

TEST_F(ReleaseSignature, UpdateInstallWordsEachFailure) {
  const std::string sig = sign_digest_of(manifest_);
  const auto raw = base64_decode(sig).value();
  const std::vector<std::uint8_t> sixty_three(raw.begin(), raw.end() - 1);
  std::string changed = manifest_;
  changed[0] = '[';

  struct Case {
    const char* name;
    std::string data;
    std::string text;
    std::string error;  // empty: accepted
  };
  // The texts show how far a signature got: Base64 errors carry the "sig b64: " prefix, then comes
  // the size check, and the last stage reports a mismatch. The line feed sits at offset 88, right
  // after the 88 symbols, though verify_signature accepts the same text.
  const std::vector<Case> cases = {
      {"valid", manifest_, sig, ""},
      // The update install takes the field as given: no trimming.
      {"final line feed", manifest_, sig + "\n", "sig b64: Invalid symbol 10, offset 88."},
      {"padding removed", manifest_, sig.substr(0, 86), "sig b64: Invalid padding."},
      {"63 bytes", manifest_, base64_encode(sixty_three), "sig not 64 bytes"},
      {"changed data", changed, sig, "signature mismatch"},
      {"over the raw bytes", manifest_, base64_encode(ed25519_sign(seed_, manifest_)),
       "signature mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = check_update_signature(key_, byte_view(c.data), c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST_F(ReleaseSignature, UpdateSignatureDecodesBeforeTheDownloadAndChecksAfter) {
  // Decoding needs neither key nor data, so a malformed signature can be refused before anything
  // is fetched. The decoded value is then used for two checks, which shows that a check does not
  // use it up.
  const auto decoded = decode_update_signature(sign_digest_of(manifest_));
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_TRUE(check_update_signature(key_, byte_view(manifest_), *decoded).has_value());
  const auto mismatch = check_update_signature(key_, byte_view(manifest_ + "x"), *decoded);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), "signature mismatch");
  EXPECT_EQ(decode_update_signature("-_==").error(), "sig b64: Invalid symbol 45, offset 0.");
}

}  // namespace
}  // namespace omra::crypto
