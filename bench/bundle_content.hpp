// The content of a made-up game client bundle, the same on every run and every system: files
// from 1 KiB to 8 MiB under 40 folders, a third each of incompressible bytes (packed textures
// and sounds), word text (scripts and logs) and low-entropy binary (meshes and tables).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace omra::bench {

struct BundleRng {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

// `size` bytes of one of the three kinds (0 incompressible, 1 words, 2 low entropy).
inline void fill_bundle_file(std::string& out, std::size_t size, int kind, BundleRng& rng) {
  static const char* words[] = {"texture", "mesh",  "skill", "quest", "npc",  "item",
                                "level",   "sound", "alpha", "0x1f",  "drop", "spawn"};
  out.resize(size);
  if (kind == 0) {
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t v = rng.next();
      for (std::size_t k = 0; k < 8 && i + k < size; ++k)
        out[i + k] = static_cast<char>(v >> (8 * k));
    }
  } else if (kind == 1) {
    std::size_t i = 0;
    while (i < size) {
      const char* w = words[rng.next() % 12];
      for (; *w && i < size; ++w) out[i++] = *w;
      if (i < size) out[i++] = (rng.next() % 9 == 0) ? '\n' : ' ';
    }
  } else {
    for (std::size_t i = 0; i < size; i += 16) {
      std::uint64_t v = rng.next();
      for (std::size_t k = 0; k < 16 && i + k < size; ++k)
        out[i + k] = static_cast<char>((v >> (4 * k)) & 0x0f);
    }
  }
}

struct BundleTree {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Writes files under `tree` until they hold `target` bytes.
inline BundleTree write_bundle_tree(const std::filesystem::path& tree, std::uint64_t target) {
  BundleRng rng;
  BundleTree made;
  std::string block;
  for (std::uint64_t i = 0; made.bytes < target; ++i) {
    auto size = static_cast<std::size_t>(std::exp2(10.0 + 13.0 * rng.unit()));
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, target - made.bytes));
    fill_bundle_file(block, size, static_cast<int>(i % 3), rng);
    std::filesystem::path dir = tree / ("system" + std::to_string(i % 40));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / ("file" + std::to_string(i) + ".dat"), std::ios::binary)
        .write(block.data(), static_cast<std::streamsize>(block.size()));
    made.bytes += size;
    ++made.files;
  }
  return made;
}

}  // namespace omra::bench
