/*
 * Appends JSON text to one string while a stack of open containers decides where commas and line
 * breaks go. A value first asks before_value for its separator; a key writes that separator itself
 * and sets a flag, so the value after it adds none. The caller keeps the order right: one value
 * after each key, and an end call for each begin call.
 */
#include "json/writer.hpp"

#include <cmath>

#include "json/number_text.hpp"

namespace omra::json {

void append_quoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Plain bytes only lengthen the current run, which is copied in one piece at the next escape
    // or at the end: for `ab"c`, `ab` goes out at the quote and `c` after the loop. Bytes from
    // 0x80 up pass through unchanged.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xf]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container around it and takes no separator.
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.empty) out_.push_back(',');
  f.empty = false;
  if (pretty_) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::i64(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}

void Writer::f64(double v) {
  before_value();
  out_ += std::isfinite(v) ? format_f64(v) : "null";
}

void Writer::f32(float v) {
  before_value();
  out_ += std::isfinite(v) ? format_f32(v) : "null";
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true});
}

void Writer::key(std::string_view k) {
  // An object must be open here, since back() on an empty stack is undefined.
  Frame& f = stack_.back();
  if (!f.empty) out_.push_back(',');
  f.empty = false;
  if (pretty_) newline_indent();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  // Read before the pop, which discards the frame. The line break comes after the pop, so the
  // bracket lands at the parent's indent.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  // The initializer sets only `object`; `empty` keeps its default of true, so the first element
  // gets no comma.
  stack_.push_back({false});
}

void Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back(']');
}

}  // namespace omra::json
