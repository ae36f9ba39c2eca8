// A parsed JSON value: the form command arguments arrive in, and the form loosely
// structured answers (chat, status, players, the game's version data) are held in.
// Objects keep their members in ascending byte order of their keys; a key given twice
// keeps its last value. Integers keep their sign class: u64 for non-negative, i64 for
// negative; every other number is f64.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.hpp"

namespace omra::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) {
    if (i >= 0)
      v_ = static_cast<std::uint64_t>(i);
    else
      v_ = i;
  }
  Value(std::uint64_t u) : v_(u) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_i64() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_u64() const { return std::holds_alternative<std::uint64_t>(v_); }
  bool is_f64() const { return std::holds_alternative<double>(v_); }
  bool is_number() const { return is_i64() || is_u64() || is_f64(); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<Array>(v_); }
  bool is_object() const { return std::holds_alternative<Object>(v_); }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The member under `key` of an object, or nullptr (also when this is no object).
  const Value* find(std::string_view key) const;
  // The member `key` of an object when it is a string; null otherwise.
  const std::string* find_string(std::string_view key) const;

  const Storage& storage() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

// How a value of the wrong type is named in a reader message ("integer `5`", "map", ...).
std::string describe(const Value& v);

// Parses a whole document into a value (the strict rules and messages of every reader).
std::expected<Value, Error> parse_value(std::string_view document);

// Compact text of a value: members in key order, floats in their shortest form, non-finite
// floats as null.
std::string to_string(const Value& v);
std::string to_pretty_string(const Value& v);

}  // namespace omra::json
