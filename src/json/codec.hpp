// Typed reading and writing on top of the reader, the parsed value and the writer.
//
// `Codec<T>` knows one type in three directions: from a document (`read`), from a parsed
// value (`read_value`, the path command arguments take: no positions) and to text
// (`write`). Records describe their fields once, in declaration order, with a kind each;
// that one description drives the object form, the array form, the parsed-value path and
// the writer.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace omra::json {

template <class T, class Enable = void>
struct Codec;

namespace detail {

inline bool invalid_type(const Value& v, std::string_view expected, std::string& err) {
  err = "invalid type: " + describe(v) + ", expected " + std::string(expected);
  return false;
}

inline Number number_of(const Value& v) {
  Number n;
  if (v.is_u64()) {
    n.kind = Number::Kind::u64;
    n.u = v.as_u64();
  } else if (v.is_i64()) {
    n.kind = Number::Kind::i64;
    n.i = v.as_i64();
  } else {
    n.kind = Number::Kind::f64;
    n.f = v.as_f64();
  }
  return n;
}

// Reads one array or object whose opening bracket is `open`: the nesting level, the
// closing bracket (or what stands in its place) and the place of a data fault found by
// `body` are handled here, the same for every container.
template <class Body>
bool read_container(Reader& r, char open, std::string_view expected, Body body) {
  auto c = r.peek_ws();
  if (!c) return r.error_peek(msg::eof_value);
  if (*c != static_cast<unsigned char>(open)) return r.peek_invalid_type(expected);
  if (!r.enter()) return false;
  r.eat();
  bool ok = body();
  r.leave();
  bool end_ok = open == '[' ? r.end_seq() : r.end_map();
  if (!ok || !end_ok) {
    r.fix_position();
    return false;
  }
  return true;
}

// Calls `element()` for each element of the array being read.
template <class F>
bool for_each_element(Reader& r, F element) {
  bool first = true, has = false;
  for (;;) {
    if (!r.has_next_element(first, has)) return false;
    if (!has) return true;
    if (!element()) return false;
  }
}

// Calls `member(key)` for each member of the object being read, after the key's colon.
template <class F>
bool for_each_member(Reader& r, F member) {
  bool first = true, has = false;
  std::string_view key;
  for (;;) {
    if (!r.next_key(first, has, key)) return false;
    if (!has) return true;
    std::string k(key);
    if (!r.parse_object_colon() || !member(std::move(k))) return false;
  }
}

}  // namespace detail

// ---- texts ----

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static bool read(Reader& r, std::string& out) {
    auto c = r.peek_ws();
    if (!c) return r.error_peek(msg::eof_value);
    if (*c != '"') return r.peek_invalid_type(expected);
    r.eat();
    std::string_view s;
    if (!r.parse_string(s)) return false;
    out.assign(s);
    return true;
  }
  static bool read_value(const Value& v, std::string& out, std::string& err) {
    if (!v.is_string()) return detail::invalid_type(v, expected, err);
    out = v.as_string();
    return true;
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

// ---- bool ----

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static bool read(Reader& r, bool& out) {
    auto c = r.peek_ws();
    if (!c) return r.error_peek(msg::eof_value);
    if (*c == 't') {
      r.eat();
      out = true;
      return r.parse_ident("rue");
    }
    if (*c == 'f') {
      r.eat();
      out = false;
      return r.parse_ident("alse");
    }
    return r.peek_invalid_type(expected);
  }
  static bool read_value(const Value& v, bool& out, std::string& err) {
    if (!v.is_bool()) return detail::invalid_type(v, expected, err);
    out = v.as_bool();
    return true;
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

// ---- integers ----

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<I, std::int64_t>)
    return "i64";
  else
    static_assert(sizeof(I) == 0, "integer type without a JSON name");
}

// Checks a number against an integer type; on failure `err` holds the message.
template <class I>
bool integer_from_number(const Number& n, I& out, std::string& err) {
  constexpr auto expected = integer_name<I>();
  switch (n.kind) {
    case Number::Kind::u64:
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(n.u);
        return true;
      }
      break;
    case Number::Kind::i64:
      if constexpr (std::is_signed_v<I>) {
        out = static_cast<I>(n.i);
        return true;
      }
      break;
    case Number::Kind::f64:
      err = "invalid type: " + describe(n) + ", expected " + std::string(expected);
      return false;
  }
  err = "invalid value: " + describe(n) + ", expected " + std::string(expected);
  return false;
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static constexpr std::string_view expected = integer_name<I>();
  static bool read(Reader& r, I& out) {
    auto c = r.peek_ws();
    if (!c) return r.error_peek(msg::eof_value);
    bool negative = *c == '-';
    if (!negative && (*c < '0' || *c > '9')) return r.peek_invalid_type(expected);
    if (negative) r.eat();
    Number n;
    if (!r.parse_number(negative, n)) return false;
    std::string err;
    if (integer_from_number(n, out, err)) return true;
    r.custom(std::move(err));
    r.fix_position();
    return false;
  }
  static bool read_value(const Value& v, I& out, std::string& err) {
    if (!v.is_number()) return detail::invalid_type(v, expected, err);
    return integer_from_number(detail::number_of(v), out, err);
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>)
      w.i64(static_cast<std::int64_t>(v));
    else
      w.u64(static_cast<std::uint64_t>(v));
  }
};

// 32-bit floats are written only (progress percentages).
template <>
struct Codec<float> {
  static void write(Writer& w, float v) { w.f32(v); }
};

// ---- optional values ----

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    auto c = r.peek_ws();
    if (c && *c == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    T value{};
    if (!Codec<T>::read(r, value)) return false;
    out = std::move(value);
    return true;
  }
  static bool read_value(const Value& v, std::optional<T>& out, std::string& err) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::read_value(v, value, err)) return false;
    out = std::move(value);
    return true;
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(w, *v);
    else
      w.null();
  }
};

// ---- lists ----

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static bool read(Reader& r, std::vector<T>& out) {
    out.clear();
    return detail::read_container(r, '[', expected, [&] {
      return detail::for_each_element(r, [&] { return Codec<T>::read(r, out.emplace_back()); });
    });
  }
  static bool read_value(const Value& v, std::vector<T>& out, std::string& err) {
    if (!v.is_array()) return detail::invalid_type(v, expected, err);
    out.clear();
    out.reserve(v.as_array().size());
    for (const Value& item : v.as_array()) {
      if (!Codec<T>::read_value(item, out.emplace_back(), err)) return false;
    }
    return true;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// ---- maps of text to T: a key given twice keeps its last value ----

template <class T>
struct Codec<std::map<std::string, T>> {
  static constexpr std::string_view expected = "a map";
  static bool read(Reader& r, std::map<std::string, T>& out) {
    out.clear();
    return detail::read_container(r, '{', expected, [&] {
      return detail::for_each_member(r, [&](std::string key) {
        T value{};
        if (!Codec<T>::read(r, value)) return false;
        out.insert_or_assign(std::move(key), std::move(value));
        return true;
      });
    });
  }
  static bool read_value(const Value& v, std::map<std::string, T>& out, std::string& err) {
    if (!v.is_object()) return detail::invalid_type(v, expected, err);
    out.clear();
    for (const auto& [k, item] : v.as_object()) {
      T value{};
      if (!Codec<T>::read_value(item, value, err)) return false;
      out.insert_or_assign(k, std::move(value));
    }
    return true;
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, item] : v) {
      w.key(k);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
};

// ---- generic values ----

bool read_any(Reader& r, Value& out);
void write_any(Writer& w, const Value& v);

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return read_any(r, out); }
  static bool read_value(const Value& v, Value& out, std::string&) {
    out = v;
    return true;
  }
  static void write(Writer& w, const Value& v) { write_any(w, v); }
};

// ---- enumerations: exact lower-case strings, held as their index ----
//
// A specialisation of `Enum<E>` gives `names`, the strings in index order. Besides the
// plain string, an object with exactly one member whose key is such a string and whose
// value is null reads as that string.

template <class E>
struct Enum;

template <class E>
std::string_view enum_name(E e) {
  return Enum<E>::names[static_cast<std::size_t>(e)];
}

template <class E>
std::string one_of_text() {
  std::string s = "one of ";
  bool first = true;
  for (auto n : Enum<E>::names) {
    if (!first) s += ", ";
    first = false;
    s += "`";
    s += n;
    s += "`";
  }
  return s;
}

template <class E>
bool read_enum_variant(Reader& r, E& out) {
  auto c = r.peek_ws();
  if (!c) return r.error_peek(msg::eof_value);
  if (*c != '"') return r.peek_invalid_type("variant identifier");
  r.eat();
  std::string_view s;
  if (!r.parse_string(s)) return false;
  const auto& names = Enum<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (s == names[i]) {
      out = static_cast<E>(i);
      return true;
    }
  }
  r.custom("unknown variant `" + std::string(s) + "`, expected " + one_of_text<E>());
  r.fix_position();
  return false;
}

template <class E>
bool read_enum(Reader& r, E& out) {
  auto c = r.peek_ws();
  if (!c) return r.error_peek(msg::eof_value);
  if (*c == '"') return read_enum_variant(r, out);
  if (*c != '{') return r.error_peek(msg::expected_value);
  if (!r.enter()) return false;
  r.eat();
  bool ok = read_enum_variant(r, out) && r.parse_object_colon();
  if (ok) {
    auto v = r.peek_ws();
    if (!v) {
      ok = r.error_peek(msg::eof_value);
    } else if (*v == 'n') {
      r.eat();
      ok = r.parse_ident("ull");
    } else {
      ok = r.peek_invalid_type("unit");
    }
  }
  r.leave();
  if (!ok) return false;
  auto end = r.peek_ws();
  if (!end) return r.error_here(msg::eof_object);
  if (*end != '}') return r.error_here(msg::expected_value);
  r.eat();
  return true;
}

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static bool read(Reader& r, E& out) { return read_enum(r, out); }
  // As in a document: the plain string, or an object whose one member is the string with a
  // null value.
  static bool read_value(const Value& v, E& out, std::string& err) {
    const Value* name = &v;
    Value key;
    if (v.is_object() && v.as_object().size() == 1) {
      const auto& [k, unit] = *v.as_object().begin();
      if (!unit.is_null()) return detail::invalid_type(unit, "unit", err);
      key = Value(k);
      name = &key;
    }
    if (!name->is_string()) return detail::invalid_type(v, "variant identifier", err);
    const auto& names = Enum<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (name->as_string() == names[i]) {
        out = static_cast<E>(i);
        return true;
      }
    }
    err = "unknown variant `" + name->as_string() + "`, expected " + one_of_text<E>();
    return false;
  }
  static void write(Writer& w, E e) { w.string(enum_name(e)); }
};

// ---- records ----
//
// A specialisation of `Record<T>` gives `name` and `fields()`, a tuple of `Field`s in
// declaration order.

enum class FieldKind {
  required,             // key must be present; array form needs a value at its place
  defaulted,            // missing key: the default-constructed record's value; null is an error
  optional,             // missing or null: absent; may be left off the end of the array form
  optional_positional,  // as optional, but the array form must hold a value at its place
};

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  FieldKind kind;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view name, M R::*m) {
  return {name, m, FieldKind::required};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view name, M R::*m) {
  return {name, m, FieldKind::defaulted};
}
template <class R, class M>
constexpr Field<R, M> optional(std::string_view name, M R::*m) {
  return {name, m, FieldKind::optional};
}
template <class R, class M>
constexpr Field<R, M> optional_positional(std::string_view name, M R::*m) {
  return {name, m, FieldKind::optional_positional};
}

template <class T>
struct Record;

template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields();
};

namespace detail {

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(Record<T>::fields())>;
}

template <class T>
std::string record_expected() {
  return "struct " + std::string(Record<T>::name);
}

template <class T>
std::string record_length_expected() {
  return "struct " + std::string(Record<T>::name) + " with " + std::to_string(field_count<T>()) +
         " elements";
}

inline std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

// Calls `f(field)` with the description of field number `idx`.
template <class T, class F>
void with_field(std::size_t idx, F f) {
  static constexpr auto fields = Record<T>::fields();
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((I == idx) ? (f(std::get<I>(fields)), true) : false) || ...);
  }
  (std::make_index_sequence<field_count<T>()>{});
}

template <class T>
int field_index(std::string_view key) {
  for (std::size_t i = 0; i < field_count<T>(); ++i) {
    bool match = false;
    with_field<T>(i, [&](const auto& f) { match = f.name == key; });
    if (match) return static_cast<int>(i);
  }
  return -1;
}

template <class T>
FieldKind field_kind(std::size_t idx) {
  FieldKind kind = FieldKind::required;
  with_field<T>(idx, [&](const auto& f) { kind = f.kind; });
  return kind;
}

template <class T>
std::string_view field_name(std::size_t idx) {
  std::string_view name;
  with_field<T>(idx, [&](const auto& f) { name = f.name; });
  return name;
}

template <class T>
bool read_field(Reader& r, T& out, std::size_t idx) {
  bool ok = false;
  with_field<T>(idx, [&](const auto& f) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    ok = Codec<M>::read(r, out.*(f.member));
  });
  return ok;
}

template <class T>
bool read_field_value(const Value& v, T& out, std::size_t idx, std::string& err) {
  bool ok = false;
  with_field<T>(idx, [&](const auto& f) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    ok = Codec<M>::read_value(v, out.*(f.member), err);
  });
  return ok;
}

inline bool needs_place(FieldKind k) {
  return k == FieldKind::required || k == FieldKind::optional_positional;
}

template <class T>
bool read_record_map(Reader& r, T& out) {
  constexpr std::size_t n = field_count<T>();
  std::bitset<n> seen;
  bool first = true, has = false;
  std::string_view key;
  for (;;) {
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    int idx = field_index<T>(key);
    if (idx >= 0 && seen[static_cast<std::size_t>(idx)]) {
      // Placed at once, at the key's closing quote.
      r.custom("duplicate field `" + std::string(field_name<T>(static_cast<std::size_t>(idx))) +
               "`");
      r.fix_position();
      return false;
    }
    if (!r.parse_object_colon()) return false;
    if (idx < 0) {
      if (!r.skip_value()) return false;
      continue;
    }
    seen[static_cast<std::size_t>(idx)] = true;
    if (!read_field(r, out, static_cast<std::size_t>(idx))) return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!seen[i] && field_kind<T>(i) == FieldKind::required)
      return r.custom("missing field `" + std::string(field_name<T>(i)) + "`");
  }
  return true;
}

template <class T>
bool read_record_seq(Reader& r, T& out) {
  constexpr std::size_t n = field_count<T>();
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    bool has = false;
    if (!r.has_next_element(first, has)) return false;
    if (!has) {
      if (needs_place(field_kind<T>(i)))
        return r.custom(invalid_length(i, record_length_expected<T>()));
      continue;
    }
    if (!read_field(r, out, i)) return false;
  }
  return true;
}

template <class T>
bool read_record_value(const Value& v, T& out, std::string& err) {
  constexpr std::size_t n = field_count<T>();
  if (v.is_object()) {
    std::bitset<n> seen;
    for (const auto& [k, item] : v.as_object()) {
      int idx = field_index<T>(k);
      if (idx < 0) continue;
      seen[static_cast<std::size_t>(idx)] = true;
      if (!read_field_value(item, out, static_cast<std::size_t>(idx), err)) return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && field_kind<T>(i) == FieldKind::required) {
        err = "missing field `" + std::string(field_name<T>(i)) + "`";
        return false;
      }
    }
    return true;
  }
  if (v.is_array()) {
    const Array& a = v.as_array();
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= a.size()) {
        if (needs_place(field_kind<T>(i))) {
          err = invalid_length(i, record_length_expected<T>());
          return false;
        }
        continue;
      }
      if (!read_field_value(a[i], out, i, err)) return false;
    }
    if (a.size() > n) {
      err = invalid_length(a.size(), "fewer elements in array");
      return false;
    }
    return true;
  }
  return invalid_type(v, record_expected<T>(), err);
}

}  // namespace detail

template <class T>
bool read_record(Reader& r, T& out) {
  auto c = r.peek_ws();
  if (c && *c == '[')
    return detail::read_container(r, '[', {}, [&] { return detail::read_record_seq(r, out); });
  return detail::read_container(r, '{', detail::record_expected<T>(),
                                [&] { return detail::read_record_map(r, out); });
}

template <class T>
void write_record(Writer& w, const T& v) {
  static constexpr auto fields = Record<T>::fields();
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        ((w.key(f.name),
          Codec<std::remove_cvref_t<decltype(v.*(f.member))>>::write(w, v.*(f.member))),
         ...);
      },
      fields);
  w.end_object();
}

template <IsRecord T>
struct Codec<T> {
  static bool read(Reader& r, T& out) { return read_record(r, out); }
  static bool read_value(const Value& v, T& out, std::string& err) {
    return detail::read_record_value(v, out, err);
  }
  static void write(Writer& w, const T& v) { write_record(w, v); }
};

// ---- whole documents ----

// Reads a whole document as T: exactly one value, only whitespace around it.
template <class T>
std::expected<T, Error> from_json(std::string_view document) {
  Reader r(document);
  T out{};
  if (!Codec<T>::read(r, out) || !r.end()) return std::unexpected(r.take_error());
  return out;
}

// Reads T from an already parsed value; messages carry no position.
template <class T>
std::expected<T, Error> from_value(const Value& v) {
  T out{};
  std::string err;
  if (!Codec<T>::read_value(v, out, err)) return std::unexpected(Error{std::move(err)});
  return out;
}

template <class T>
std::string to_json(const T& v, Layout layout = Layout::compact) {
  Writer w(layout);
  Codec<T>::write(w, v);
  return w.take();
}

}  // namespace omra::json
