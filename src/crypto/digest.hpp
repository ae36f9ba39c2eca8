// Message digests: SHA-1, SHA-256, SHA-512 and MD5, over bytes held in memory or streamed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omra::crypto {

enum class DigestAlgorithm { sha1, sha256, sha512, md5 };

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;
using Md5Digest = std::array<std::uint8_t, 16>;

// The bytes of a text, for the functions that take bytes.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Length of the algorithm's digest in bytes.
std::size_t digest_size(DigestAlgorithm algorithm);

Sha1Digest sha1(std::span<const std::uint8_t> data);
Sha1Digest sha1(std::string_view data);
Sha256Digest sha256(std::span<const std::uint8_t> data);
Sha256Digest sha256(std::string_view data);
Sha512Digest sha512(std::span<const std::uint8_t> data);
Sha512Digest sha512(std::string_view data);
Md5Digest md5(std::span<const std::uint8_t> data);
Md5Digest md5(std::string_view data);

std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::string_view data);

// The digest as lowercase hexadecimal, the form in which manifests and requests carry it.
std::string digest_hex(DigestAlgorithm algorithm, std::span<const std::uint8_t> data);
std::string digest_hex(DigestAlgorithm algorithm, std::string_view data);

// A digest computed piece by piece, so that a download can be hashed while it streams.
// After `finish` the hasher starts over and can hash the next input. A moved-from hasher may
// only be assigned to or destroyed.
class Hasher {
 public:
  explicit Hasher(DigestAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  DigestAlgorithm algorithm() const { return algorithm_; }

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  std::vector<std::uint8_t> finish();
  std::string finish_hex();

 private:
  struct Context;
  DigestAlgorithm algorithm_;
  std::unique_ptr<Context> context_;
};

}  // namespace omra::crypto
