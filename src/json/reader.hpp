// A strict pull reader over the bytes of one JSON document.
//
// Every fault ends the reading with one message and a place. Syntax faults are placed at
// the character where they are noticed; data faults (wrong type or value, missing or
// repeated field, short array) at the last character consumed when they are found, which
// `fix_position` records at the end of the value being read. Line and column are worked out
// from the byte offset only when an error is reported, so the happy path keeps no counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace omra::json {

struct Number {
  enum class Kind { u64, i64, f64 } kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// "integer `5`", "floating point `1.5`" as a reader message names a number.
std::string describe(const Number& n);
// "string \"..\"" with quotes, backslashes and control characters escaped.
std::string describe_string(std::string_view s);

class Reader {
 public:
  static constexpr int max_depth = 128;

  explicit Reader(std::string_view input) : in_(input) {}

  // Skips whitespace (space, tab, line feed, carriage return) and peeks at the next byte.
  std::optional<unsigned char> peek_ws() {
    while (pos_ < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return std::nullopt;
  }
  void eat() { ++pos_; }

  // Errors. The first one is kept; later calls only return false.
  bool error_here(std::string message);  // at the last consumed character
  bool error_peek(std::string message);  // at the next character
  bool custom(std::string message);      // placed later by fix_position
  void fix_position();
  bool failed() const { return has_error_; }
  Error take_error() const;

  // Literals, strings and numbers; the first character is already consumed for literals
  // and strings, not for numbers (`negative` says whether a '-' was consumed).
  bool parse_ident(std::string_view rest);
  bool parse_string(std::string_view& out);
  bool parse_number(bool negative, Number& out);

  // Containers.
  bool enter();  // counts a level of nesting before its bracket is consumed
  void leave() { ++remaining_depth_; }
  bool has_next_element(bool& first, bool& has);
  bool end_seq();
  bool next_key(bool& first, bool& has, std::string_view& key);
  bool parse_object_colon();
  bool end_map();

  // The invalid-type error for the value at hand, consuming scalars to name them.
  bool peek_invalid_type(std::string_view expected);
  // Skips one well-formed value of any type (nesting counts towards the limit).
  bool skip_value();
  // Only whitespace may follow the document's value.
  bool end();

 private:
  bool parse_escape();
  bool parse_unicode_escape();
  bool decode_hex_escape(std::uint32_t& n);
  void push_code_point(std::uint32_t cp);
  bool float_from_lexeme(std::size_t start, bool negative, Number& out);

  std::string_view in_;
  std::size_t pos_ = 0;
  int remaining_depth_ = max_depth;
  std::string scratch_;

  bool has_error_ = false;
  bool error_placed_ = false;
  std::size_t error_index_ = 0;
  std::string error_message_;
};

}  // namespace omra::json
