// The game's asset index read without building a tree of it: an index names every object of
// the game (a million entries is not unheard of), and only the name, the hash and the size
// of each are wanted. The scan keeps views into the document itself, so the document must
// outlive the result.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace omra::modpack {

struct AssetObject {
  static constexpr std::uint64_t no_size = ~std::uint64_t{0};

  std::string_view name;
  std::string_view hash;         // no data at all when the entry has no text "hash"
  std::uint64_t size = no_size;  // a non-negative integer "size", if any

  bool has_hash() const { return hash.data() != nullptr; }
  bool has_size() const { return size != no_size; }
};

struct AssetIndex {
  // False when the document is not an object or its "objects" is missing or no object.
  bool has_objects = false;
  // The entries of "objects" as the document lists them (a deque: growing never holds two
  // copies of a million entries at once).
  std::deque<AssetObject> objects;
  // Their places in ascending byte order of the names; of a name given twice, the last.
  std::vector<std::uint32_t> by_name;
  // Names and hashes written with escapes, which the views above point into.
  std::deque<std::string> unescaped;
};

// The whole document must be well-formed JSON; the error is the JSON reader's text.
std::expected<AssetIndex, std::string> scan_asset_index(std::string_view document);

}  // namespace omra::modpack
