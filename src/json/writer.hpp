// Writes JSON text in the compact layout (no whitespace at all) or the pretty layout
// (one member or element per line, two spaces per level, ": " after keys, empty
// containers as their two brackets, no line feed after the last bracket).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace omra::json {

enum class Layout { compact, pretty };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::compact) : pretty_(layout == Layout::pretty) {}

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);  // non-finite values are written as null
  void f32(float v);
  void string(std::string_view s);
  // A fragment that is already valid compact JSON (a nested record's text).
  void raw(std::string_view json);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();

  struct Frame {
    bool object;
    bool empty = true;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
  std::string out_;
};

// The quoted, escaped form of a text: quote and backslash escaped, \b \f \n \r \t, other
// characters below U+0020 as \u00xx, everything else (the slash included) as it is.
void append_quoted(std::string& out, std::string_view s);

}  // namespace omra::json
