// The answer text decoder on any bytes and any Content-Type value (the first byte tells how
// many of the input's bytes make the value). Whatever the charset, the text that comes out is
// well-formed UTF-8, and an ASCII body under a charset the decoder knows as ASCII-compatible
// comes out as it went in.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "text/charset.hpp"

namespace {

bool well_formed_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07u;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t type_size = std::min<std::size_t>(data[0] % 64, rest.size());
  std::string_view content_type = rest.substr(0, type_size);
  std::string_view body = rest.substr(type_size);
  std::string text = omra::text::decode_answer_text(body, content_type);
  FUZZ_CHECK(well_formed_utf8(text));
  auto label = omra::text::charset_parameter(content_type);
  auto converter = label ? omra::text::charset_converter(*label) : std::nullopt;
  auto starts = [&](std::string_view prefix) { return converter->starts_with(prefix); };
  bool ascii_compatible = !converter || *converter == "UTF-8" || starts("WINDOWS-") ||
                          starts("KOI8-") || starts("ISO-8859-");
  if (ascii(body) && ascii_compatible) FUZZ_CHECK(text == body);
  return 0;
}
