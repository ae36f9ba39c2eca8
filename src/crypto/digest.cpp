/*
 * Computes digests through OpenSSL, in one call or piece by piece. The one-shot functions end in
 * `one_shot`, which writes into a fixed array or a vector of `digest_size` bytes. `Hasher` keeps
 * an OpenSSL context for input that comes in pieces: any number of `update` calls, then `finish`,
 * which leaves it ready for the next input. Both ways take the algorithm object from `evp_md`, and
 * OpenSSL failures go to `openssl_fatal` rather than to the caller.
 */
#include "crypto/digest.hpp"

#include <openssl/evp.h>

#include "crypto/hex.hpp"
#include "crypto/openssl_error.hpp"

namespace omra::crypto {
namespace {

// Fetching an algorithm walks the provider tables under a lock; doing it once per process keeps
// that cost and contention off every hash. The fetched objects live until the process ends.
struct FetchedDigests {
  EVP_MD* sha1;
  EVP_MD* sha256;
  EVP_MD* sha512;
  EVP_MD* md5;
};

EVP_MD* fetch(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) detail::openssl_fatal(name);
  return md;
}

const EVP_MD* evp_md(DigestAlgorithm algorithm) {
  // The initialiser follows the field order of `FetchedDigests`; the fields share one type, so a
  // swap would compile and give wrong digests. The first call fetches all four, and C++ lets only
  // one thread do it.
  static const FetchedDigests digests{fetch("SHA1"), fetch("SHA256"), fetch("SHA512"),
                                      fetch("MD5")};
  switch (algorithm) {
    case DigestAlgorithm::sha1:
      return digests.sha1;
    case DigestAlgorithm::sha256:
      return digests.sha256;
    case DigestAlgorithm::sha512:
      return digests.sha512;
    case DigestAlgorithm::md5:
      return digests.md5;
  }
  return digests.sha256;
}

// `out` must have room for the algorithm's full digest, since OpenSSL writes it without being told
// the buffer's size.
void one_shot(DigestAlgorithm algorithm, std::span<const std::uint8_t> data, std::uint8_t* out) {
  unsigned int written = 0;
  if (EVP_Digest(data.data(), data.size(), out, &written, evp_md(algorithm), nullptr) != 1) {
    detail::openssl_fatal("digest");
  }
}

// `Array` must be as long as the algorithm's digest, such as 32 bytes for SHA-256; the callers
// below fix each pair.
template <typename Array>
Array one_shot_array(DigestAlgorithm algorithm, std::span<const std::uint8_t> data) {
  Array out{};
  one_shot(algorithm, data, out.data());
  return out;
}

}  // namespace

// Buffers are sized from this, so each value must be the true length in bytes: the 512 bits of
// SHA-512 are 64.
std::size_t digest_size(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::sha1:
      return 20;
    case DigestAlgorithm::sha256:
      return 32;
    case DigestAlgorithm::sha512:
      return 64;
    case DigestAlgorithm::md5:
      return 16;
  }
  return 0;
}

Sha1Digest sha1(std::span<const std::uint8_t> data) {
  return one_shot_array<Sha1Digest>(DigestAlgorithm::sha1, data);
}
Sha1Digest sha1(std::string_view data) { return sha1(as_bytes(data)); }

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  return one_shot_array<Sha256Digest>(DigestAlgorithm::sha256, data);
}
Sha256Digest sha256(std::string_view data) { return sha256(as_bytes(data)); }

Sha512Digest sha512(std::span<const std::uint8_t> data) {
  return one_shot_array<Sha512Digest>(DigestAlgorithm::sha512, data);
}
Sha512Digest sha512(std::string_view data) { return sha512(as_bytes(data)); }

Md5Digest md5(std::span<const std::uint8_t> data) {
  return one_shot_array<Md5Digest>(DigestAlgorithm::md5, data);
}
Md5Digest md5(std::string_view data) { return md5(as_bytes(data)); }

std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(digest_size(algorithm));
  one_shot(algorithm, data, out.data());
  return out;
}

std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::string_view data) {
  return digest(algorithm, as_bytes(data));
}

std::string digest_hex(DigestAlgorithm algorithm, std::span<const std::uint8_t> data) {
  return hex_encode(digest(algorithm, data));
}

std::string digest_hex(DigestAlgorithm algorithm, std::string_view data) {
  return digest_hex(algorithm, as_bytes(data));
}

struct Hasher::Context {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx;
};

namespace {

void start(EVP_MD_CTX* ctx, DigestAlgorithm algorithm) {
  if (EVP_DigestInit_ex(ctx, evp_md(algorithm), nullptr) != 1) {
    detail::openssl_fatal("digest init");
  }
}

}  // namespace

Hasher::Hasher(DigestAlgorithm algorithm)
    : algorithm_(algorithm), context_(std::make_unique<Context>()) {
  context_->ctx.reset(EVP_MD_CTX_new());
  if (!context_->ctx) detail::openssl_fatal("digest context");
  start(context_->ctx.get(), algorithm_);
}

// Defaulted here, where `Context` is complete, as destroying the context needs its full type.
Hasher::~Hasher() = default;
// A moved-from `Hasher` has no context left, so it may only be destroyed or assigned to.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::span<const std::uint8_t> data) {
  // An empty span may hold a null pointer, and adding no bytes leaves the digest as it is.
  if (data.empty()) return;
  if (EVP_DigestUpdate(context_->ctx.get(), data.data(), data.size()) != 1) {
    detail::openssl_fatal("digest update");
  }
}

void Hasher::update(std::string_view data) { update(as_bytes(data)); }

std::vector<std::uint8_t> Hasher::finish() {
  std::vector<std::uint8_t> out(digest_size(algorithm_));
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(context_->ctx.get(), out.data(), &written) != 1) {
    detail::openssl_fatal("digest final");
  }
  // A finalised context takes no more data until it is initialised again; this lets the same
  // object start over with the same algorithm.
  start(context_->ctx.get(), algorithm_);
  return out;
}

std::string Hasher::finish_hex() { return hex_encode(finish()); }

}  // namespace omra::crypto
