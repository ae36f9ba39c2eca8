#pragma once
// The bytes of a text, for tests that hand texts to interfaces that take bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace omra::test {

// A copy of the text's bytes.
inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The text's own bytes, valid while the text is.
inline std::span<const std::uint8_t> byte_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `size` bytes that no compressor shrinks, the same for the same `salt`.
inline std::string noise_bytes(std::size_t size, unsigned salt = 7) {
  std::string bytes(size, '\0');
  std::uint32_t x = 0x9e3779b9u * salt;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<char>(x);
  }
  return bytes;
}

}  // namespace omra::test
