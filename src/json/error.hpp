// The one error a JSON reader gives: its display text, with the position suffix
// (" at line L column C") when it came from a document.
#pragma once

#include <string>

namespace omra::json {

struct Error {
  std::string message;

  const std::string& text() const { return message; }
};

// Texts of the syntax faults.
namespace msg {
inline constexpr const char* eof_value = "EOF while parsing a value";
inline constexpr const char* eof_list = "EOF while parsing a list";
inline constexpr const char* eof_object = "EOF while parsing an object";
inline constexpr const char* eof_string = "EOF while parsing a string";
inline constexpr const char* expected_colon = "expected `:`";
inline constexpr const char* expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr const char* expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr const char* expected_ident = "expected ident";
inline constexpr const char* expected_value = "expected value";
inline constexpr const char* key_must_be_string = "key must be a string";
inline constexpr const char* trailing_comma = "trailing comma";
inline constexpr const char* trailing_characters = "trailing characters";
inline constexpr const char* invalid_number = "invalid number";
inline constexpr const char* number_out_of_range = "number out of range";
inline constexpr const char* invalid_escape = "invalid escape";
inline constexpr const char* unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr const char* lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr const char* invalid_unicode = "invalid unicode code point";
inline constexpr const char* control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* recursion_limit = "recursion limit exceeded";
}  // namespace msg

}  // namespace omra::json
