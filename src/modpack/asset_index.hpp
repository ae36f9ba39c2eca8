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
  std::string_view name;
  std::string_view hash;  // empty when `has_hash` is false
  std::uint64_t size = 0;
  bool has_hash = false;  // the entry is an object whose "hash" is a text
  bool has_size = false;  // ... and whose "size" is a non-negative integer
};

struct AssetIndex {
  // False when the document is not an object or its "objects" is missing or no object.
  bool has_objects = false;
  // The entries of "objects" in ascending byte order of their names; a name given twice
  // keeps its last entry.
  std::vector<AssetObject> objects;
  // Names and hashes written with escapes, which the views above point into.
  std::deque<std::string> unescaped;
};

// The whole document must be well-formed JSON; the error is the JSON reader's text.
std::expected<AssetIndex, std::string> scan_asset_index(std::string_view document);

}  // namespace omra::modpack
