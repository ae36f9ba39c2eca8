/*
 * Wraps OpenSSL's key, signature and big-number interfaces for Ed25519. Seeds become key objects
 * through one shared helper, while verification loads the raw public bytes itself. Deriving,
 * signing and the curve point check end the process through `openssl_fatal` when OpenSSL fails,
 * whereas verification turns every failure into false. The point check does its own field
 * arithmetic.
 */
#include "crypto/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "crypto/digest.hpp"
#include "crypto/openssl_error.hpp"

namespace omra::crypto {
namespace {

// OpenSSL objects must go back to the free function of their own type, not to `delete`, hence one
// deleter for each; early returns then release everything.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Any 32 bytes are a usable seed, so a null result means OpenSSL itself failed, not that the seed
// was bad.
Pkey private_key(const Ed25519Seed& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) detail::openssl_fatal("Ed25519 private key");
  return key;
}

Bn new_bn() {
  Bn bn(BN_new());
  if (!bn) detail::openssl_fatal("BN_new");
  return bn;
}

// Success is exactly 1; zero and negative results both end the process.
void check(int result, const char* operation) {
  if (result != 1) detail::openssl_fatal(operation);
}

}  // namespace

Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed) {
  const Pkey key = private_key(seed);
  Ed25519PublicKey out{};
  // Goes in as the buffer's capacity and comes back as the number of bytes written, so anything
  // but 32 counts as failure.
  std::size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &length) != 1 || length != out.size()) {
    detail::openssl_fatal("Ed25519 public key");
  }
  return out;
}

Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message) {
  const Pkey key = private_key(seed);
  const MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) detail::openssl_fatal("Ed25519 sign context");
  // The digest argument stays null because Ed25519 does its own hashing and OpenSSL refuses a
  // separate digest for it.
  check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), "Ed25519 sign init");
  Ed25519Signature out{};
  std::size_t length = out.size();
  // An empty span may hold a null pointer, so an empty message is passed as a valid address with
  // length 0.
  static const std::uint8_t no_message_byte = 0;
  const std::uint8_t* data = message.empty() ? &no_message_byte : message.data();
  if (EVP_DigestSign(ctx.get(), out.data(), &length, data, message.size()) != 1 ||
      length != out.size()) {
    detail::openssl_fatal("Ed25519 sign");
  }
  return out;
}

Ed25519Signature ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
  return ed25519_sign(seed, as_bytes(message));
}

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature) {
  const Pkey public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  const MdCtx ctx(EVP_MD_CTX_new());
  static const std::uint8_t no_message_byte = 0;
  const std::uint8_t* data = message.empty() ? &no_message_byte : message.data();
  // The order matters: the key and the context may be null here, and the chain stops before either
  // is used.
  const bool valid =
      public_key && ctx &&
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, public_key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data, message.size()) == 1;
  if (!valid) {
    // A refused signature leaves entries in this thread's queue; they would otherwise be read
    // as the cause of the next, unrelated OpenSSL failure.
    ERR_clear_error();
  }
  return valid;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const Ed25519Signature& signature) {
  return ed25519_verify(key, as_bytes(message), signature);
}

bool is_valid_public_key(const Ed25519PublicKey& key) {
  // The encoding is y in little-endian order with the sign of x in the top bit.
  Ed25519PublicKey y_bytes = key;
  // Byte 31 is the most significant, so this is bit 255. It must be cleared before y is read: 0x81
  // means a negative x and leaves 0x01.
  const bool x_negative = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;

  const BnCtx ctx(BN_CTX_new());
  if (!ctx) detail::openssl_fatal("BN_CTX_new");

  // p = 2^255 - 19
  const Bn p = new_bn();
  check(BN_set_bit(p.get(), 255), "BN_set_bit");
  check(BN_sub_word(p.get(), 19), "BN_sub_word");

  const Bn y = new_bn();
  if (BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()) == nullptr) {
    detail::openssl_fatal("BN_lebin2bn");
  }
  // With bit 255 cleared, this refuses just the 19 values from 2^255 - 19 to 2^255 - 1, which
  // would be second encodings of y = 0 to 18.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;

  // d = -121665 / 121666 (mod p)
  const Bn d = new_bn();
  const Bn scratch = new_bn();
  check(BN_set_word(scratch.get(), 121666), "BN_set_word");
  if (BN_mod_inverse(d.get(), scratch.get(), p.get(), ctx.get()) == nullptr) {
    detail::openssl_fatal("BN_mod_inverse");
  }
  // The product is not reduced and may exceed p; the subtraction that follows negates and reduces
  // it in one step.
  check(BN_mul_word(d.get(), 121665), "BN_mul_word");
  check(BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get()), "BN_mod_sub");

  const Bn one = new_bn();
  check(BN_one(one.get()), "BN_one");
  const Bn y2 = new_bn();
  check(BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()), "BN_mod_sqr");
  // The curve equation -x^2 + y^2 = 1 + d x^2 y^2, solved for x^2, gives u / v with u = y^2 - 1
  // and v = d y^2 + 1.
  const Bn u = new_bn();
  check(BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get()), "BN_mod_sub");
  const Bn v = new_bn();
  check(BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()), "BN_mod_mul");
  check(BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get()), "BN_mod_add");

  // d is not a square and -1 is, so d y^2 + 1 never vanishes and the inverse exists.
  const Bn x2 = new_bn();
  if (BN_mod_inverse(scratch.get(), v.get(), p.get(), ctx.get()) == nullptr) {
    detail::openssl_fatal("BN_mod_inverse");
  }
  check(BN_mod_mul(x2.get(), u.get(), scratch.get(), p.get(), ctx.get()), "BN_mod_mul");

  // Tells whether x^2 has a root without computing it: 1 for a square, 0 for zero, -1 for a
  // non-square, -2 for an error. For y = 1, u and so x^2 are 0, and the sign bit alone decides.
  const int symbol = BN_kronecker(x2.get(), p.get(), ctx.get());
  if (symbol == -2) detail::openssl_fatal("BN_kronecker");
  if (symbol == -1) return false;
  // x = 0 has no negative form, so its encoding with the sign bit set names no point.
  if (BN_is_zero(x2.get()) && x_negative) return false;
  return true;
}

}  // namespace omra::crypto
