/*
 * Walks an asset index once with a pull reader and collects name, hash and size of each entry
 * under "objects", skipping all other values. `run` reads the document through nested
 * `for_each_key` calls, one for each level of maps, and `finish` then builds the name-ordered list
 * of places. Texts are kept as views into the document, or into the index's own strings when they
 * were written with escapes.
 */
#include "modpack/asset_index.hpp"

#include <algorithm>

#include "json/codec.hpp"
#include "json/reader.hpp"

namespace omra::modpack {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view document) : document_(document), r_(document) {}

  std::expected<AssetIndex, std::string> run() {
    // A document that is no object is still read through, so malformed JSON is reported either
    // way; the `end` check refuses anything after the value.
    bool ok = is_object_next() ? read_top() : r_.skip_value();
    if (!ok || !r_.end()) return std::unexpected(r_.take_error().message);
    finish();
    return std::move(index_);
  }

 private:
  bool is_object_next() {
    auto c = r_.peek_ws();
    return c && *c == '{';
  }

  // A view that stays valid: the reader hands out its scratch buffer for escaped texts.
  std::string_view kept(std::string_view s) {
    if (s.data() >= document_.data() && s.data() + s.size() <= document_.data() + document_.size())
      return s;
    // A deque does not move its strings when it grows, so views handed out earlier stay valid; in
    // a vector, short strings would change their address.
    return index_.unescaped.emplace_back(s);
  }

  template <class Member>
  bool for_each_key(Member member) {
    return json::detail::read_container(r_, '{', "a map", [&] {
      bool first = true, has = false;
      std::string_view key;
      for (;;) {
        if (!r_.next_key(first, has, key)) return false;
        if (!has) return true;
        // Kept before reading on, because the next text may reuse the reader's scratch buffer.
        std::string_view k = kept(key);
        if (!r_.parse_object_colon() || !member(k)) return false;
      }
    });
  }

  bool read_top() {
    return for_each_key([&](std::string_view key) {
      if (key != "objects") return r_.skip_value();
      // A key given twice keeps its last value.
      index_.objects.clear();
      index_.has_objects = is_object_next();
      if (!index_.has_objects) return r_.skip_value();
      return for_each_key([&](std::string_view name) {
        AssetObject object;
        object.name = name;
        // An entry that is no object is listed all the same, without a hash, so that
        // `missing_assets` can refuse the index.
        if (!is_object_next()) {
          index_.objects.push_back(object);
          return r_.skip_value();
        }
        if (!for_each_key([&](std::string_view field) { return read_field(field, object); }))
          return false;
        index_.objects.push_back(object);
        return true;
      });
    });
  }

  bool read_field(std::string_view field, AssetObject& object) {
    auto c = r_.peek_ws();
    if (field == "hash") {
      // Reset first, so that of a repeated "hash" the last one counts, even when it is not a text.
      object.hash = {};
      if (!c || *c != '"') return r_.skip_value();
      r_.eat();
      std::string_view hash;
      if (!r_.parse_string(hash)) return false;
      object.hash = kept(hash);
      return true;
    }
    if (field == "size") {
      object.size = AssetObject::no_size;
      if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) return r_.skip_value();
      bool negative = *c == '-';
      if (negative) r_.eat();
      json::Number n;
      if (!r_.parse_number(negative, n)) return false;
      // A number the reader does not class as u64 leaves the entry without a size, as does the one
      // value that serves as the marker.
      if (n.kind == json::Number::Kind::u64 && n.u != AssetObject::no_size) object.size = n.u;
      return true;
    }
    return r_.skip_value();
  }

  // Name order, the last of equal names kept. Only the places are sorted: an index is
  // usually written in name order already, which one pass confirms.
  void finish() {
    const auto& objects = index_.objects;
    auto& order = index_.by_name;
    order.resize(objects.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto by_name = [&](std::uint32_t a, std::uint32_t b) {
      return objects[a].name < objects[b].name;
    };
    if (!std::is_sorted(order.begin(), order.end(), by_name))
      std::stable_sort(order.begin(), order.end(), by_name);
    std::size_t out = 0;
    // The stable sort leaves equal names in document order, so an entry followed by its own name
    // is an older duplicate. Names b, a, b at places 0, 1, 2 sort to 1, 0, 2 and are packed to 1,
    // 2. `out` never passes `i`, so packing in place overwrites nothing still to be read.
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && objects[order[i + 1]].name == objects[order[i]].name) continue;
      order[out++] = order[i];
    }
    order.resize(out);
    order.shrink_to_fit();
  }

  std::string_view document_;
  json::Reader r_;
  AssetIndex index_;
};

}  // namespace

std::expected<AssetIndex, std::string> scan_asset_index(std::string_view document) {
  return Scanner(document).run();
}

}  // namespace omra::modpack
