/*
 * Reads JSON in one forward pass, moving the cursor pos_ over the input in_ and checking syntax as
 * it goes. Parsing methods return false on failure, after the fault has been stored in the reader,
 * so callers pass the false upward and take_error builds the final text. Containers are walked in
 * steps: enter, has_next_element or next_key until nothing is left, leave, then end_seq or end_map
 * for the closing bracket. skip_value shows that whole sequence. Strings with escapes are built in
 * the shared scratch_ buffer.
 */
#include "json/reader.hpp"

#include <charconv>
#include <cstring>

#include "json/number_text.hpp"
#include "json/utf8.hpp"
#include "text/unicode_text.hpp"

namespace omra::json {

// The f64 case leaves the switch so that the function still ends in a return when kind is none of
// the listed values.
std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::i64:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::f64:
      break;
  }
  return "floating point `" + format_f64(n.f) + "`";
}

std::string describe_string(std::string_view s) { return "string " + text::debug_quoted(s); }

// ---- errors ----

bool Reader::error_here(std::string message) {
  // The first error wins, so a caller reporting again while unwinding cannot replace the original
  // cause. The index is pos_ itself, which suits faults found after the offending byte was
  // consumed.
  if (!has_error_) {
    has_error_ = true;
    error_placed_ = true;
    error_index_ = pos_;
    error_message_ = std::move(message);
  }
  return false;
}

// For faults in a byte that was peeked but not consumed. Counting one byte further makes the
// column name that byte: with pos_ at 4 on the first line, the report says column 5. At the end of
// input the index is clamped to the input size.
bool Reader::error_peek(std::string message) {
  if (!has_error_) {
    has_error_ = true;
    error_placed_ = true;
    error_index_ = std::min(in_.size(), pos_ + 1);
    error_message_ = std::move(message);
  }
  return false;
}

// Records a message without a position, for faults in meaning and not in syntax. Until
// fix_position pins it, take_error uses wherever pos_ then stands.
bool Reader::custom(std::string message) {
  if (!has_error_) {
    has_error_ = true;
    error_placed_ = false;
    error_message_ = std::move(message);
  }
  return false;
}

void Reader::fix_position() {
  if (has_error_ && !error_placed_) {
    error_placed_ = true;
    error_index_ = pos_;
  }
}

Error Reader::take_error() const {
  std::size_t line = 1, column = 0;
  std::size_t end = error_placed_ ? error_index_ : pos_;
  for (std::size_t i = 0; i < end && i < in_.size(); ++i) {
    if (in_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return Error{error_message_ + " at line " + std::to_string(line) + " column " +
               std::to_string(column)};
}

// ---- literals ----

bool Reader::parse_ident(std::string_view rest) {
  // The caller has already consumed the first letter. A mismatching byte is consumed before the
  // error, so the reported column is that of the wrong byte.
  for (char expected : rest) {
    if (pos_ >= in_.size()) return error_here(msg::eof_value);
    char c = in_[pos_++];
    if (c != expected) return error_here(msg::expected_ident);
  }
  return true;
}

// ---- strings ----

bool Reader::parse_string(std::string_view& out) {
  // The opening quote must already be consumed. Without escapes the result is a view straight into
  // the input; with escapes it is a view of scratch_, which the next string containing an escape
  // overwrites, so callers must use or copy it before then.
  std::size_t start = pos_;
  bool copied = false;
  bool ascii = true;
  for (;;) {
    // Plain bytes run until a quote, a backslash or a control character.
    std::size_t run = pos_;
    while (pos_ < in_.size()) {
      // The unsigned conversion matters: where char is signed, bytes from 0x80 up would be
      // negative and pass for control characters.
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) ascii = false;
      ++pos_;
    }
    if (pos_ == in_.size()) return error_here(msg::eof_string);
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      if (copied) {
        scratch_.append(in_.data() + run, pos_ - run);
        out = scratch_;
      } else {
        out = in_.substr(start, pos_ - start);
      }
      ++pos_;
      // Escapes only ever produce valid UTF-8, so this checks the raw bytes between them.
      if (!ascii && !is_valid_utf8(out)) return error_here(msg::invalid_unicode);
      return true;
    }
    if (c == '\\') {
      // The buffer is cleared at the first escape only; later escapes in the same string append to
      // what is already there. Each raw run is copied before its escape is decoded, which keeps
      // the pieces in order.
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      scratch_.append(in_.data() + run, pos_ - run);
      ++pos_;
      if (!parse_escape()) return false;
      continue;
    }
    // Consuming the byte places the error on it. A raw newline therefore reports the following
    // line at column 0.
    ++pos_;
    return error_here(msg::control_character);
  }
}

// Runs after the backslash is consumed and appends the decoded character to scratch_, which
// parse_string has prepared.
bool Reader::parse_escape() {
  if (pos_ >= in_.size()) return error_here(msg::eof_string);
  char c = in_[pos_++];
  switch (c) {
    case '"':
      scratch_.push_back('"');
      return true;
    case '\\':
      scratch_.push_back('\\');
      return true;
    case '/':
      scratch_.push_back('/');
      return true;
    case 'b':
      scratch_.push_back('\b');
      return true;
    case 'f':
      scratch_.push_back('\f');
      return true;
    case 'n':
      scratch_.push_back('\n');
      return true;
    case 'r':
      scratch_.push_back('\r');
      return true;
    case 't':
      scratch_.push_back('\t');
      return true;
    case 'u':
      return parse_unicode_escape();
    default:
      return error_here(msg::invalid_escape);
  }
}

bool Reader::decode_hex_escape(std::uint32_t& n) {
  // With fewer than four bytes left the cursor jumps to the end, so the error is placed at the end
  // of input and not at the escape.
  if (pos_ + 4 > in_.size()) {
    pos_ = in_.size();
    return error_here(msg::eof_string);
  }
  n = 0;
  for (int i = 0; i < 4; ++i) {
    char c = in_[pos_++];
    std::uint32_t v;
    if (c >= '0' && c <= '9')
      v = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return error_here(msg::invalid_escape);
    n = (n << 4) | v;
  }
  return true;
}

bool Reader::parse_unicode_escape() {
  std::uint32_t n;
  if (!decode_hex_escape(n)) return false;
  // A trailing surrogate cannot come first, and anything outside the surrogate range is already a
  // complete code point.
  if (n >= 0xDC00 && n <= 0xDFFF) return error_here(msg::lone_leading_surrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    push_code_point(n);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  if (pos_ >= in_.size()) return error_here(msg::eof_string);
  if (in_[pos_++] != '\\') return error_here(msg::unexpected_end_of_hex_escape);
  if (pos_ >= in_.size()) return error_here(msg::eof_string);
  if (in_[pos_++] != 'u') return error_here(msg::unexpected_end_of_hex_escape);
  std::uint32_t n2;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error_here(msg::lone_leading_surrogate);
  // Each half carries ten bits. For D83D DE00, 0x3D shifted left by ten is 0xF400, joined with
  // 0x200 it is 0xF600, and adding 0x10000 gives 0x1F600.
  push_code_point((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return true;
}

void Reader::push_code_point(std::uint32_t cp) { text::append_utf8(scratch_, cp); }

// ---- numbers ----

bool Reader::parse_number(bool negative, Number& out) {
  // For a negative number the caller has consumed the minus sign; stepping back one byte puts it
  // into the text that float_from_lexeme converts.
  std::size_t start = negative ? pos_ - 1 : pos_;
  if (pos_ >= in_.size()) return error_here(msg::eof_value);
  char first = in_[pos_++];
  std::uint64_t significand = 0;
  bool overflowed = false;
  if (first == '0') {
    // A leading zero must stand alone, so 01 is rejected with the error on the second digit.
    if (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9')
      return error_peek(msg::invalid_number);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      auto digit = static_cast<std::uint64_t>(in_[pos_] - '0');
      // Tests before multiplying, since unsigned overflow would wrap silently.
      // 18446744073709551615 still fits, while a last digit of 6 trips the second condition. The
      // remaining digits are still consumed, and the number is then read as floating point.
      if (!overflowed && (significand > UINT64_MAX / 10 ||
                          (significand == UINT64_MAX / 10 && digit > UINT64_MAX % 10)))
        overflowed = true;
      if (!overflowed) significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return error_here(msg::invalid_number);
  }

  bool is_float = overflowed;
  if (pos_ < in_.size() && in_[pos_] == '.') {
    is_float = true;
    ++pos_;
    std::size_t digits = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
    if (pos_ == digits) {
      if (pos_ < in_.size()) return error_peek(msg::invalid_number);
      return error_peek(msg::eof_value);
    }
  }
  if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (pos_ >= in_.size()) return error_here(msg::eof_value);
    char c = in_[pos_++];
    if (c < '0' || c > '9') return error_here(msg::invalid_number);
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') ++pos_;
  }

  if (is_float) return float_from_lexeme(start, negative, out);
  if (!negative) {
    out.kind = Number::Kind::u64;
    out.u = significand;
    return true;
  }
  // -0 and negatives beyond the 64-bit range read as floating point.
  if (significand == 0 || significand > static_cast<std::uint64_t>(INT64_MAX) + 1)
    return float_from_lexeme(start, negative, out);
  out.kind = Number::Kind::i64;
  // The magnitude 9223372036854775808 does not fit in int64_t, so it cannot be converted and then
  // negated; it maps directly to INT64_MIN.
  out.i = significand == static_cast<std::uint64_t>(INT64_MAX) + 1
              ? INT64_MIN
              : -static_cast<std::int64_t>(significand);
  return true;
}

bool Reader::float_from_lexeme(std::size_t start, bool negative, Number& out) {
  const char* b = in_.data() + start;
  const char* e = in_.data() + pos_;
  double v = 0;
  // parse_number has already checked the grammar, so the only failure examined here is range.
  // std::from_chars reports overflow and underflow with the same code and leaves v unchanged.
  auto res = std::from_chars(b, e, v);
  out.kind = Number::Kind::f64;
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small reads as zero. Tell them apart by the magnitude's
    // decimal exponent: the position of the first significant digit plus the exponent.
    std::string_view lex(b, static_cast<std::size_t>(e - b));
    if (negative) lex.remove_prefix(1);
    long long exp_part = 0;
    auto epos = lex.find_first_of("eE");
    std::string_view mant = lex.substr(0, epos);
    if (epos != std::string_view::npos) {
      std::string_view ex = lex.substr(epos + 1);
      bool neg_exp = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
      for (char c : ex) {
        // Growth stops once the value reaches 100000000, so a very long exponent cannot overflow
        // the accumulator while its sign still decides the outcome.
        if (exp_part < 100000000) exp_part = exp_part * 10 + (c - '0');
      }
      if (neg_exp) exp_part = -exp_part;
    }
    auto dot = mant.find('.');
    std::string_view int_part = mant.substr(0, dot);
    long long magnitude;
    if (int_part != "0") {
      magnitude = static_cast<long long>(int_part.size()) - 1;
    } else {
      std::string_view frac =
          dot == std::string_view::npos ? std::string_view{} : mant.substr(dot + 1);
      auto nz = frac.find_first_not_of('0');
      magnitude = nz == std::string_view::npos ? -1000000000LL : -static_cast<long long>(nz) - 1;
    }
    // 1e400 gives 0 + 400 and is rejected. 0.001e-400 has its first nonzero digit at index 2 of
    // the fraction, so it gives -3 - 400 and becomes zero, keeping its sign.
    if (magnitude + exp_part > 0) return error_here(msg::number_out_of_range);
    out.f = negative ? -0.0 : 0.0;
    return true;
  }
  out.f = v;
  return true;
}

// ---- containers ----

bool Reader::enter() {
  // The count is restored on failure because callers return without calling leave. A starting
  // count of 3 allows two nested levels. skip_value calls this before consuming the bracket, so
  // the error lands on the bracket.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return error_peek(msg::recursion_limit);
  }
  return true;
}

// Leaves the closing bracket unread for end_seq. On success with has set, the cursor stands at the
// next element; first suppresses the comma requirement once and is then cleared here.
bool Reader::has_next_element(bool& first, bool& has) {
  auto c = peek_ws();
  if (!c) return error_peek(msg::eof_list);
  if (*c == ']') {
    has = false;
    return true;
  }
  if (first) {
    first = false;
    has = true;
    return true;
  }
  if (*c != ',') return error_peek(msg::expected_list_comma_or_end);
  eat();
  auto d = peek_ws();
  if (!d) return error_peek(msg::eof_value);
  if (*d == ']') return error_peek(msg::trailing_comma);
  has = true;
  return true;
}

bool Reader::end_seq() {
  auto c = peek_ws();
  if (!c) return error_peek(msg::eof_list);
  if (*c == ']') {
    eat();
    return true;
  }
  // Reached when a caller stops before the list is exhausted. The comma is consumed to see what
  // follows: a bracket means a trailing comma, and anything else counts as surplus content.
  if (*c == ',') {
    eat();
    auto d = peek_ws();
    if (d && *d == ']') return error_peek(msg::trailing_comma);
    return error_peek(msg::trailing_characters);
  }
  return error_peek(msg::trailing_characters);
}

// Consumes the separating comma and the key, but leaves the colon to parse_object_colon and the
// closing brace to end_map. The key may be a view of scratch_, so it must be used before another
// string is parsed.
bool Reader::next_key(bool& first, bool& has, std::string_view& key) {
  auto c = peek_ws();
  if (!c) return error_peek(msg::eof_object);
  if (*c == '}') {
    has = false;
    return true;
  }
  // A comma before the first key is not consumed here; it falls through to the checks below and is
  // reported as a key that is not a string.
  if (*c == ',' && !first) {
    eat();
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return error_peek(msg::expected_object_comma_or_end);
  }
  if (!c) return error_peek(msg::eof_value);
  if (*c == '"') {
    eat();
    has = true;
    return parse_string(key);
  }
  if (*c == '}') return error_peek(msg::trailing_comma);
  return error_peek(msg::key_must_be_string);
}

bool Reader::parse_object_colon() {
  auto c = peek_ws();
  if (!c) return error_peek(msg::eof_object);
  if (*c != ':') return error_peek(msg::expected_colon);
  eat();
  return true;
}

bool Reader::end_map() {
  auto c = peek_ws();
  if (!c) return error_peek(msg::eof_object);
  if (*c == '}') {
    eat();
    return true;
  }
  if (*c == ',') return error_peek(msg::trailing_comma);
  return error_peek(msg::trailing_characters);
}

// ---- whole values ----

bool Reader::peek_invalid_type(std::string_view expected) {
  auto c = peek_ws();
  std::string found;
  // End of input becomes 0, which matches no case and so ends in the expected-value error.
  unsigned char b = c ? *c : 0;
  switch (b) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      bool negative = b == '-';
      if (negative) eat();
      Number n;
      if (!parse_number(negative, n)) return false;
      found = describe(n);
      break;
    }
    case '"': {
      eat();
      std::string_view s;
      if (!parse_string(s)) return false;
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return error_peek(msg::expected_value);
  }
  // Scalars have been consumed by now, so the position falls just after them, while for a list or
  // object it stays before the opening bracket. Pinning it at once keeps later cursor movement
  // from shifting it. A malformed scalar has already returned with its own syntax error.
  custom("invalid type: " + found + ", expected " + std::string(expected));
  fix_position();
  return false;
}

// Validates a value as strictly as reading it would, then discards it. Nested containers recurse,
// with enter bounding the depth.
bool Reader::skip_value() {
  auto c = peek_ws();
  if (!c) return error_peek(msg::eof_value);
  switch (*c) {
    case 'n':
      eat();
      return parse_ident("ull");
    case 't':
      eat();
      return parse_ident("rue");
    case 'f':
      eat();
      return parse_ident("alse");
    case '-': {
      eat();
      Number n;
      return parse_number(true, n);
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      Number n;
      return parse_number(false, n);
    }
    case '"': {
      eat();
      std::string_view s;
      return parse_string(s);
    }
    case '[': {
      if (!enter()) return false;
      eat();
      bool first = true, has = false;
      bool ok = true;
      while (ok && (ok = has_next_element(first, has)) && has) ok = skip_value();
      // Runs on failure too, so each successful enter is matched. The closing bracket is read only
      // if every element succeeded.
      leave();
      return ok && end_seq();
    }
    case '{': {
      if (!enter()) return false;
      eat();
      bool first = true, has = false;
      bool ok = true;
      std::string_view key;
      while (ok && (ok = next_key(first, has, key)) && has)
        ok = parse_object_colon() && skip_value();
      leave();
      return ok && end_map();
    }
    default:
      return error_peek(msg::expected_value);
  }
}

// Call after the top-level value: anything peek_ws still finds is an error.
bool Reader::end() {
  if (peek_ws()) return error_peek(msg::trailing_characters);
  return true;
}

}  // namespace omra::json
