// The game client's file check on files this benchmark makes in a temp folder (removed at
// the end):
//   BM_FullCheck/helpers:N  the digest check of 2,000 files totalling 2 GB, page cache warm,
//                           N hashing helpers ahead of the ordered walk (0: one per core)
//   BM_Sha256sumParallel    GNU sha256sum over the same files on every core (xargs -P)
//   BM_QuickCheck           the size check of 10,000 files
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/digest.hpp"
#include "formats/l2_manifest.hpp"
#include "l2/l2_sync.hpp"
#include "net/http_client.hpp"
#include "runtime/task_pool.hpp"
#include "silent_events.hpp"

namespace {

namespace fs = std::filesystem;

// A game folder of `count` files of `size` bytes with its manifest; removed when destroyed.
struct GameFolder {
  fs::path root;
  omra::formats::L2Manifest manifest;

  // The block buffer and the generator state carry over from file to file, so each file gets
  // different bytes, and the fixed seed makes them the same in every run. A leftover folder under
  // the same name is removed first.
  GameFolder(const std::string& label, std::size_t count, std::size_t size) {
    root = fs::temp_directory_path() / (label + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    manifest.version = "bench";
    manifest.files_base_url = "http://127.0.0.1:9/files";
    std::string block(size, '\0');
    // The seed must not be zero: the three xor-shift steps would then yield zero forever.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < count; ++i) {
      // Fills whole 8-byte words only, so a size that is not a multiple of 8 would leave zero
      // bytes at the end; 1,000,000 and 200 both divide evenly.
      for (std::size_t k = 0; k + 8 <= block.size(); k += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(block.data() + k, &x, 8);
      }
      // Spreads the files over 50 folders: file 73 becomes system/d23/f73.bin.
      std::string rel = "system/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".bin";
      fs::path p = root / rel;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary).write(block.data(), static_cast<std::streamsize>(size));
      // The digest comes from the block in memory, so the file is not read back here.
      manifest.files.push_back(
          {rel, omra::crypto::digest_hex(omra::crypto::DigestAlgorithm::sha256, block), size});
    }
  }
  ~GameFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void set_marker(const std::string& text) const {
    std::ofstream(root / ".omra-version", std::ios::binary) << text;
  }
};

// Built on first use and shared by the full check and the sha256sum run, so both read the same
// files; removed at program exit.
GameFolder& big_folder() {
  static GameFolder folder("omra-bench-full", 2000, 1000000);
  return folder;
}

GameFolder& many_folder() {
  static GameFolder folder("omra-bench-quick", 10000, 200);
  return folder;
}

void warm(const GameFolder& folder) {
  std::vector<char> buffer(1 << 20);
  for (const auto& f : folder.manifest.files) {
    std::ifstream in(folder.root / f.path, std::ios::binary);
    // A 1,000,000-byte file is shorter than the buffer, so its first read already fails with a
    // count above zero; testing the count as well covers such short reads.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
}

void sync_once(benchmark::State& state, const GameFolder& folder, unsigned helpers, bool full) {
  omra::bench::SilentEvents app;
  omra::net::Client client{omra::net::ClientOptions{}};
  omra::runtime::TaskPool blocking;
  omra::l2::SyncContext context{app, client, blocking, {}, helpers};
  fs::path cache = folder.root / "omra" / "cache";
  for (auto _ : state) {
    state.PauseTiming();
    // Rewritten untimed before every pass, so each starts from the same marker whatever the last
    // sync left: "older" differs from the manifest's "bench" and asks for the full check, the
    // equal version for the quick one.
    folder.set_marker(full ? "older" : folder.manifest.version);
    state.ResumeTiming();
    auto r = omra::l2::sync_l2_client(context, folder.root, cache, folder.manifest);
    if (!r) {
      state.SkipWithError(r.error().text.c_str());
      return;
    }
  }
}

void BM_FullCheck(benchmark::State& state) {
  GameFolder& folder = big_folder();
  warm(folder);
  sync_once(state, folder, static_cast<unsigned>(state.range(0)), true);
  // The cast comes first so that the product is 64-bit: three passes make 6,000,000,000 bytes. The
  // literals must match those in big_folder().
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2000 * 1000000);
}
BENCHMARK(BM_FullCheck)
    ->ArgName("helpers")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_Sha256sumParallel(benchmark::State& state) {
  GameFolder& folder = big_folder();
  warm(folder);
  // hardware_concurrency() may return 0, which would divide by zero below.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The added 1 rounds the batch up so that there are never more batches than cores: 12 cores get
  // 167 files a batch, while 166 would leave 8 files for a thirteenth. Searching only "system"
  // keeps the version marker out.
  std::string command = "cd '" + folder.root.string() +
                        "' && find system -type f -print0 | xargs -0 -P " + std::to_string(cores) +
                        " -n " + std::to_string(2000 / cores + 1) + " sha256sum > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sha256sum failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2000 * 1000000);
}
BENCHMARK(BM_Sha256sumParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_QuickCheck(benchmark::State& state) {
  GameFolder& folder = many_folder();
  warm(folder);
  sync_once(state, folder, 0, false);
}
BENCHMARK(BM_QuickCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
