// The game's asset step on a loopback keep-alive server, against curl on the same list:
//   BM_ModpackAssets/delay_ms:D  5,000 missing objects of 1-64 KB fetched by `ensure_assets`
//                                (16 at a time), each answer held back D ms
//   BM_CurlParallel/delay_ms:D   the same 5,000 addresses with
//                                `curl --parallel --parallel-max 16`
//   BM_WarmScan                  `ensure_assets` when all 5,000 objects are present
// With D = 20 the floor of any 16-way fetch is 5,000 x 20 ms / 16 = 6.25 s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crypto/digest.hpp"
#include "json/value.hpp"
#include "loopback_http.hpp"
#include "modpack/game_files.hpp"
#include "net/http_client.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace {

namespace fs = std::filesystem;

// Times the download of the same generated objects by `ensure_assets` and by curl, and then a pass
// of `ensure_assets` over objects already on disk. All three benchmarks share one lazily built
// fixture, which holds the server, the asset index and curl's list of addresses. The two download
// benchmarks empty their target directory before each timed run, set the server's delay on entry
// and put it back to zero on exit, so no delay leaks into the next benchmark.
constexpr int object_count = 5000;
constexpr const char* asset_host = "assets.bench";

// Discards every event, so the measured time includes no receiver's work.
class NullSink : public omra::shell::EventSink {
 public:
  void emit_all(const std::string&, const std::string&) override {}
  void emit_to(const std::string&, const std::string&, const std::string&) override {}
};

struct Fixture {
  omra::bench::LoopbackHttp server;
  fs::path root;
  std::vector<std::string> hashes;
  omra::json::Value vanilla;

  Fixture() {
    // The process id keeps the directories of simultaneous runs apart.
    root = fs::temp_directory_path() / ("omra-bench-assets-" + std::to_string(::getpid()));
    fs::create_directories(root / "game" / "assets" / "indexes");
    // A fixed seed yields the same bodies, and so the same hashes, on each run with the same
    // standard library.
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> size(1024, 64 * 1024);
    std::string objects;
    for (int i = 0; i < object_count; ++i) {
      std::string body(size(rng), '\0');
      for (char& c : body) c = static_cast<char>(rng());
      // Hashed before the body is moved into the server's table. A hash starting with "ab" is
      // served under /mirror/assets.bench/ab/ followed by the full hash.
      std::string hash = omra::crypto::digest_hex(omra::crypto::DigestAlgorithm::sha1, body);
      server.put("/mirror/" + std::string(asset_host) + "/" + hash.substr(0, 2) + "/" + hash,
                 std::move(body));
      hashes.push_back(hash);
      objects +=
          std::string(i ? "," : "") + "\"o/" + std::to_string(i) + "\":{\"hash\":\"" + hash + "\"}";
    }
    // The file name matches the id "bench" in `vanilla` below, and the index is already in place
    // before the first run.
    std::ofstream(root / "game" / "assets" / "indexes" / "bench.json")
        << "{\"objects\":{" << objects << "}}";
    vanilla = *omra::json::parse_value(
        R"({"assetIndex":{"id":"bench","url":"https://unused.bench/i.json"}})");
    // Pairs each address with an output path in curl's config syntax. The stream closes when the
    // constructor ends, so the list is complete before curl reads it.
    std::ofstream list(root / "curl.cfg");
    for (const auto& h : hashes)
      list << "url = \""
           << server.url("/mirror/" + std::string(asset_host) + "/" + h.substr(0, 2) + "/" + h)
           << "\"\noutput = \"" << (root / "curl" / h.substr(0, 2) / h).string() << "\"\n";
  }
  ~Fixture() {
    // The overload taking an error code reports failure without throwing, which matters inside a
    // destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Fixture& fixture() {
  // Built on the first call, which each benchmark makes before its loop, so generating the objects
  // is not timed.
  static Fixture f;
  return f;
}

omra::modpack::GameFilesContext context(NullSink& sink, const omra::net::Client& client,
                                        omra::runtime::TaskPool& pool) {
  // Points the asset host at the loopback server; the paths registered by the fixture carry the
  // same `asset_host` segment.
  omra::modpack::Mirror mirror{fixture().server.url("/mirror"), {}};
  mirror.hosts.asset_resources = asset_host;
  return omra::modpack::GameFilesContext{sink, client, pool, mirror, "", "linux"};
}

void BM_ModpackAssets(benchmark::State& state) {
  Fixture& f = fixture();
  f.server.set_delay(std::chrono::milliseconds(state.range(0)));
  NullSink sink;
  omra::net::Client client{omra::net::ClientOptions{}};
  omra::runtime::TaskPool pool;
  // The server counts over its whole life, so the difference gives the connections opened by this
  // benchmark, summed over its iterations.
  const std::size_t connections_before = f.server.connections();
  for (auto _ : state) {
    // Runs before the clock starts, so each iteration fetches all objects and the deletion is not
    // counted.
    fs::remove_all(f.root / "game" / "assets" / "objects");
    auto start = std::chrono::steady_clock::now();
    auto r = omra::modpack::ensure_assets(context(sink, client, pool), f.root / "game", f.vanilla);
    auto took = std::chrono::steady_clock::now() - start;
    if (!r) state.SkipWithError(r.error().text.c_str());
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  // Counts the files left by the last iteration; 5,000 means that every object arrived.
  std::size_t present = 0;
  for (const auto& h : f.hashes)
    if (fs::exists(f.root / "game" / "assets" / "objects" / h.substr(0, 2) / h)) ++present;
  state.counters["objects"] = static_cast<double>(present);
  state.counters["connections"] = static_cast<double>(f.server.connections() - connections_before);
  f.server.set_delay(std::chrono::milliseconds(0));
}
BENCHMARK(BM_ModpackAssets)
    ->ArgName("delay_ms")
    ->Arg(0)
    ->Arg(20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_CurlParallel(benchmark::State& state) {
  Fixture& f = fixture();
  f.server.set_delay(std::chrono::milliseconds(state.range(0)));
  const std::size_t connections_before = f.server.connections();
  // `--create-dirs` is needed because the loop deletes the whole output tree, including the
  // two-character subdirectories.
  const std::string command =
      "curl --parallel --parallel-max 16 --create-dirs -s --no-progress-meter -K " +
      (f.root / "curl.cfg").string();
  for (auto _ : state) {
    fs::remove_all(f.root / "curl");
    auto start = std::chrono::steady_clock::now();
    // The time includes starting the shell and curl, as well as the transfers.
    int rc = std::system(command.c_str());
    auto took = std::chrono::steady_clock::now() - start;
    if (rc != 0) state.SkipWithError("curl failed");
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
  state.counters["connections"] = static_cast<double>(f.server.connections() - connections_before);
  f.server.set_delay(std::chrono::milliseconds(0));
}
BENCHMARK(BM_CurlParallel)
    ->ArgName("delay_ms")
    ->Arg(0)
    ->Arg(20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_WarmScan(benchmark::State& state) {
  Fixture& f = fixture();
  NullSink sink;
  omra::net::Client client{omra::net::ClientOptions{}};
  omra::runtime::TaskPool pool;
  auto ctx = context(sink, client, pool);
  // Fills the object directory outside the timed loop, so the iterations find the objects present
  // whether or not another benchmark ran first.
  if (!omra::modpack::ensure_assets(ctx, f.root / "game", f.vanilla)) state.SkipWithError("fill");
  for (auto _ : state) {
    auto r = omra::modpack::ensure_assets(ctx, f.root / "game", f.vanilla);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_WarmScan)->Unit(benchmark::kMillisecond);

}  // namespace
