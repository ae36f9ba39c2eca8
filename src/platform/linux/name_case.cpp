#include "platform/name_case.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "text/unicode_text.hpp"

namespace omra::platform {

namespace {

// The C library's Unicode case table, which the C.UTF-8 locale carries whatever the
// process's own locale is.
locale_t unicode_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// One code point read from `s` at `at`, or nothing for a byte that starts no valid sequence.
bool next_code_point(std::string_view s, std::size_t& at, std::uint32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t length = b0 < 0x80           ? 1
                       : (b0 >> 5) == 0x6  ? 2
                       : (b0 >> 4) == 0xE  ? 3
                       : (b0 >> 3) == 0x1E ? 4
                                           : 0;
  if (length == 0 || at + length > s.size()) return false;
  std::uint32_t cp = length == 1 ? b0 : b0 & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  at += length;
  out = cp;
  return true;
}

}  // namespace

std::string name_case_key(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  const locale_t locale = unicode_locale();
  std::size_t at = 0;
  while (at < name.size()) {
    std::uint32_t cp = 0;
    if (!next_code_point(name, at, cp)) {
      key.push_back(name[at++]);
      continue;
    }
    if (cp >= 'a' && cp <= 'z') {
      cp -= 'a' - 'A';
    } else if (cp >= 0x80 && locale != static_cast<locale_t>(0)) {
      const auto upper = towupper_l(static_cast<wint_t>(cp), locale);
      // The system keeps a name's length in UTF-16 units; a mapping that would leave or enter
      // the supplementary planes is none there.
      if ((upper > 0xFFFF) == (cp > 0xFFFF)) cp = static_cast<std::uint32_t>(upper);
    }
    text::append_utf8(key, cp);
  }
  return key;
}

}  // namespace omra::platform
