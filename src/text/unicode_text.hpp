// Small text rules the commands share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace omra::text {

// Removes the Unicode White_Space characters (not only ASCII blanks) from both ends of a
// UTF-8 text.
std::string_view trim_white_space(std::string_view s);

struct Utf8Char {
  std::uint32_t code_point;
  std::size_t length;  // in bytes
};

// The one strict UTF-8 sequence that starts at byte `i` of `s` (i < s.size()); nothing when
// the bytes there are not UTF-8 (a stray continuation byte, an overlong form, a surrogate, a
// sequence cut short).
std::optional<Utf8Char> decode_utf8_at(std::string_view s, std::size_t i);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD: how a path
// becomes text.
std::string lossy_utf8(std::string_view bytes);

// Appends one code point as UTF-8 (the caller gives a valid scalar value).
void append_utf8(std::string& out, std::uint32_t code_point);

// Little-endian UTF-16 to UTF-8; a last odd byte is dropped, unpaired surrogates become
// U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

// A text in double quotes as the derived debug form writes a string, for error texts and
// logs: quotes and backslashes escaped, `\n` `\r` `\t` `\0`, and every other control character
// (below U+0020, U+007F and U+0080 to U+009F) as `\u{hex}`, so that no raw control reaches a
// message. Every other byte is kept as it is.
std::string debug_quoted(std::string_view utf8);

}  // namespace omra::text
