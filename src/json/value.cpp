/*
 * Turns reader input into a tree of values and such a tree back into text. Reading recurses
 * through the container helpers and builds each array or object in a local, which is moved into
 * the result only when the whole container was read without a fault. Writing walks the tree the
 * same way and leaves commas and layout to the writer.
 */
#include "json/value.hpp"

#include "json/codec.hpp"
#include "json/number_text.hpp"

namespace omra::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

const std::string* Value::find_string(std::string_view key) const {
  const Value* member = find(key);
  // The pointer leads into this value's own storage, so it holds only as long as that member does.
  return member && member->is_string() ? &member->as_string() : nullptr;
}

std::string describe(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return v.as_bool() ? "boolean `true`" : "boolean `false`";
  if (v.is_number()) return describe(detail::number_of(v));
  if (v.is_string()) return describe_string(v.as_string());
  if (v.is_array()) return "sequence";
  return "map";
}

// When this returns false, `out` has no meaning: a literal is stored before its remaining letters
// are checked, so `nux` fails with null already in place.
bool read_any(Reader& r, Value& out) {
  auto c = r.peek_ws();
  if (!c) return r.error_peek(msg::eof_value);
  switch (*c) {
    case 'n':
      r.eat();
      out = nullptr;
      return r.parse_ident("ull");
    case 't':
      r.eat();
      out = true;
      return r.parse_ident("rue");
    case 'f':
      r.eat();
      out = false;
      return r.parse_ident("alse");
    case '"': {
      r.eat();
      std::string_view s;
      if (!r.parse_string(s)) return false;
      // parse_string hands out only a view; the copy gives the value its own bytes.
      out = std::string(s);
      return true;
    }
    case '[': {
      Array a;
      if (!detail::read_container(r, '[', {}, [&] {
            // Each element is read in place. A nested array fills its own local, so `a` cannot
            // grow while the reference from emplace_back is in use.
            return detail::for_each_element(r, [&] { return read_any(r, a.emplace_back()); });
          }))
        return false;
      out = std::move(a);
      return true;
    }
    case '{': {
      Object o;
      if (!detail::read_container(r, '{', {}, [&] {
            return detail::for_each_member(r, [&](std::string key) {
              Value v;
              if (!read_any(r, v)) return false;
              // A plain insert would keep the first of two equal keys; this way `{"a":1,"a":2}`
              // ends with 2.
              o.insert_or_assign(std::move(key), std::move(v));
              return true;
            });
          }))
        return false;
      out = std::move(o);
      return true;
    }
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        bool negative = *c == '-';
        if (negative) r.eat();
        Number n;
        if (!r.parse_number(negative, n)) return false;
        // The field chosen here selects the Value constructor, and with it the stored type: `5`
        // becomes u64, `-5` i64 and `1.5` f64.
        switch (n.kind) {
          case Number::Kind::u64:
            out = n.u;
            break;
          case Number::Kind::i64:
            out = n.i;
            break;
          case Number::Kind::f64:
            out = n.f;
            break;
        }
        return true;
      }
      return r.error_peek(msg::expected_value);
  }
}

void write_any(Writer& w, const Value& v) {
  if (v.is_null()) {
    w.null();
  } else if (v.is_bool()) {
    w.boolean(v.as_bool());
  } else if (v.is_u64()) {
    w.u64(v.as_u64());
  } else if (v.is_i64()) {
    w.i64(v.as_i64());
  } else if (v.is_f64()) {
    w.f64(v.as_f64());
  } else if (v.is_string()) {
    w.string(v.as_string());
  } else if (v.is_array()) {
    w.begin_array();
    for (const Value& item : v.as_array()) write_any(w, item);
    w.end_array();
  } else {
    // Only an object is left by elimination. A type added to Storage needs its own branch above,
    // or as_object would throw for it.
    w.begin_object();
    for (const auto& [k, item] : v.as_object()) {
      w.key(k);
      write_any(w, item);
    }
    w.end_object();
  }
}

std::expected<Value, Error> parse_value(std::string_view document) {
  return from_json<Value>(document);
}

std::string to_string(const Value& v) { return to_json(v); }

std::string to_pretty_string(const Value& v) { return to_json(v, Layout::pretty); }

}  // namespace omra::json
