// Reading the body of an HTTP answer as text in the charset the answer names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace omra::text {

// The `charset` parameter of a Content-Type value ("text/html; charset=windows-1251"), with
// quotes and escapes of a quoted value removed; none when the value names no charset.
std::optional<std::string> charset_parameter(std::string_view content_type);

// The converter name (as iconv knows it) for a charset label, resolved the way web clients
// resolve labels: case and surrounding blanks do not count, and "latin1", "iso-8859-1" and
// "us-ascii" read as windows-1252. None for a label outside the table; the caller then reads
// the text as UTF-8. UTF-8 itself answers "UTF-8".
std::optional<std::string_view> charset_converter(std::string_view label);

// The bytes as UTF-8 text: converted from the charset the Content-Type value names, UTF-8 when
// it names none or one we do not know. Every byte sequence that does not convert becomes one
// U+FFFD. For UTF-16 a leading byte order mark picks the byte order and is dropped.
std::string decode_answer_text(std::string_view bytes, std::string_view content_type);

}  // namespace omra::text
