// The base64 and hexadecimal decoders. The first byte picks the codec. A text a strict
// decoder takes is exactly what the encoder makes of the decoded bytes (for hexadecimal,
// up to letter case), and any bytes encoded decode back to themselves.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "fuzz_check.hpp"

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool base64 = data[0] & 1;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  if (base64) {
    if (auto bytes = omra::crypto::base64_decode(text)) {
      FUZZ_CHECK(omra::crypto::base64_encode(*bytes) == text);
    } else {
      FUZZ_CHECK(!bytes.error().empty());
    }
    auto round = omra::crypto::base64_decode(omra::crypto::base64_encode(rest));
    FUZZ_CHECK(round.has_value());
    FUZZ_CHECK(std::equal(round->begin(), round->end(), rest.begin(), rest.end()));
  } else {
    if (auto bytes = omra::crypto::hex_decode(text)) {
      FUZZ_CHECK(omra::crypto::hex_encode(*bytes) == lower(text));
    } else {
      FUZZ_CHECK(!bytes.error().empty());
    }
    auto round = omra::crypto::hex_decode(omra::crypto::hex_encode(rest));
    FUZZ_CHECK(round.has_value());
    FUZZ_CHECK(std::equal(round->begin(), round->end(), rest.begin(), rest.end()));
  }
  return 0;
}
