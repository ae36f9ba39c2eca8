#include "community/event_json.hpp"

#include <array>
#include <cstddef>

#include "json/codec.hpp"
#include "json/utf8.hpp"
#include "json/value.hpp"

namespace omra::community {

namespace {

constexpr std::size_t max_canonical_depth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

int hex_value(char c) { return is_digit(c) ? c - '0' : c - 'a' + 10; }

class Scan {
 public:
  explicit Scan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }
  bool next_is(char c) const { return p_ != end_ && *p_ == c; }
  char peek() const { return *p_; }
  void skip() { ++p_; }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // An integer the reader keeps as a 64-bit integer, so that the writer gives back the same
  // digits. Fractions, exponents, "-0" and numbers out of range read as floating point.
  bool integer() {
    const bool negative = next_is('-');
    if (negative) skip();
    const char* first = p_;
    if (at_end() || !is_digit(*p_)) return false;
    if (*p_ == '0') {
      if (negative) return false;
      skip();
    } else {
      while (!at_end() && is_digit(*p_)) skip();
    }
    if (next_is('.') || next_is('e') || next_is('E')) return false;
    const std::string_view digits(first, static_cast<std::size_t>(p_ - first));
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
  }

  // A string in the writer's form: no raw control character, and of the escapes only the
  // quote, the backslash, \b \f \n \r \t and \u00xx in lower case for the other characters
  // below U+0020. `contents` is the raw text between the quotes.
  bool string(std::string_view& contents, bool& escaped) {
    skip();  // the opening quote
    const char* first = p_;
    bool ascii = true;
    escaped = false;
    while (!at_end()) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        contents = std::string_view(first, static_cast<std::size_t>(p_ - first));
        skip();
        return ascii || json::is_valid_utf8(contents);
      }
      if (c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      if (c == '\\') {
        escaped = true;
        if (!escape()) return false;
        continue;
      }
      skip();
    }
    return false;
  }

 private:
  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u': {
        if (end_ - p_ < 6) return false;
        if (p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1') || !is_lower_hex(p_[5]))
          return false;
        const int value = hex_value(p_[4]) * 16 + hex_value(p_[5]);
        // These five have their short forms in the writer.
        if (value == 0x08 || value == 0x09 || value == 0x0a || value == 0x0c || value == 0x0d)
          return false;
        p_ += 6;
        return true;
      }
      default:
        return false;
    }
  }

  const char* p_;
  const char* end_;
};

struct Frame {
  bool object = false;
  bool has_key = false;
  std::string_view last_key;
};

// A key and its colon; keys must rise strictly, as the value's ordered members come out.
bool object_key(Scan& scan, Frame& frame) {
  if (!scan.next_is('"')) return false;
  std::string_view key;
  bool escaped = false;
  // An escaped key would compare by its decoded bytes; such texts take the long way.
  if (!scan.string(key, escaped) || escaped) return false;
  if (frame.has_key && !(frame.last_key < key)) return false;
  frame.has_key = true;
  frame.last_key = key;
  if (!scan.next_is(':')) return false;
  scan.skip();
  return true;
}

}  // namespace

bool is_compact_canonical_json(std::string_view text) {
  Scan scan(text);
  std::array<Frame, max_canonical_depth> stack;
  std::size_t depth = 0;
  for (;;) {
    // One value.
    if (scan.at_end()) return false;
    const char c = scan.peek();
    if (c == '{' || c == '[') {
      if (depth == max_canonical_depth) return false;
      scan.skip();
      stack[depth] = Frame{c == '{', false, {}};
      ++depth;
      if (scan.next_is(c == '{' ? '}' : ']')) {
        scan.skip();
        --depth;
      } else {
        if (c == '{' && !object_key(scan, stack[depth - 1])) return false;
        continue;
      }
    } else if (c == '"') {
      std::string_view contents;
      bool escaped = false;
      if (!scan.string(contents, escaped)) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (!scan.literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return false;
    } else if (!scan.integer()) {
      return false;
    }
    // After a value: close what ends here, then the next member or element.
    for (;;) {
      if (depth == 0) return scan.at_end();
      Frame& top = stack[depth - 1];
      if (scan.next_is(top.object ? '}' : ']')) {
        scan.skip();
        --depth;
        continue;
      }
      if (!scan.next_is(',')) return false;
      scan.skip();
      if (top.object && !object_key(scan, top)) return false;
      break;
    }
  }
}

std::optional<std::string> event_payload(std::string_view text) {
  if (is_compact_canonical_json(text)) return std::string(text);
  auto value = json::from_json<json::Value>(text);
  if (!value) return std::nullopt;
  return json::to_json(*value);
}

}  // namespace omra::community
