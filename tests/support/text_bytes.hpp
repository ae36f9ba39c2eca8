#pragma once
// The bytes of a text, for tests that hand texts to interfaces that take bytes.
#include <cstdint>
#include <span>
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

}  // namespace omra::test
