// The modpack flow's bounds, each beside an anchor in the same run:
//   BM_AssetIndexScan       the missing list of an asset index of 1,000,000 objects (about
//                           100 MB), none on disk, as the asset step builds it
//   BM_AssetIndexTree       anchor: the same document read into a JSON tree, as a reader of
//                           the whole document does it
//   BM_AssetsFirstProgress  the asset step over that index against a loopback mirror: the time
//                           until its first progress event; the run is then aborted
//   BM_BundleAbort          a 300 MiB bundle download in the sync, aborted 300 ms in: the time
//                           from the abort to the sync's answer
//   BM_StreamAbort          anchor: the same body fetched by the HTTP client alone and aborted
//                           the same way
// `peak_above_idle_MB` is the resident peak of the step above the resident memory before it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "formats/modpack_manifest.hpp"
#include "json/value.hpp"
#include "loopback_http.hpp"
#include "modpack/game_files.hpp"
#include "modpack/modpack_files.hpp"
#include "modpack/modpack_sync.hpp"
#include "net/http_client.hpp"
#include "runtime/abort_flag.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t object_count = 1000000;
constexpr std::uint64_t bundle_bytes = 300ull << 20;

std::uint64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key)));
  return 0;
}

// Starts a fresh peak: the heap gives back what earlier steps freed, and the kernel's
// high-water mark goes back to the present resident size.
std::uint64_t reset_peak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kb("VmRSS:");
}

double peak_above(std::uint64_t idle_kb) {
  return static_cast<double>(status_kb("VmHWM:") - idle_kb) / 1024.0;
}

// Counts the first progress event and aborts the run there.
class FirstEventSink : public omra::shell::EventSink {
 public:
  explicit FirstEventSink(omra::runtime::AbortFlag flag) : flag_(std::move(flag)) {}
  void emit_all(const std::string& event, const std::string&) override {
    if (event != "sync-progress" || seen_.exchange(true)) return;
    at_ = Clock::now();
    flag_.abort();
  }
  void emit_to(const std::string&, const std::string&, const std::string&) override {}
  Clock::time_point at() const { return at_; }

 private:
  omra::runtime::AbortFlag flag_;
  std::atomic<bool> seen_{false};
  Clock::time_point at_{};
};

class NullSink : public omra::shell::EventSink {
 public:
  void emit_all(const std::string&, const std::string&) override {}
  void emit_to(const std::string&, const std::string&, const std::string&) override {}
};

struct IndexFixture {
  fs::path root;
  fs::path index_file;
  std::string document;

  IndexFixture() {
    root = fs::temp_directory_path() / ("omra-bench-index-" + std::to_string(::getpid()));
    fs::create_directories(root / "game" / "assets" / "indexes");
    index_file = root / "game" / "assets" / "indexes" / "million.json";
    document.reserve(object_count * 110);
    document += "{\"objects\":{";
    char hash[41];
    for (std::size_t i = 0; i < object_count; ++i) {
      std::snprintf(hash, sizeof hash, "%08zx%032zx", i * 2654435761u % 0xffffffffu, i);
      if (i) document += ",";
      document += "\"minecraft/sounds/block/stone/step" + std::to_string(i) + ".ogg\":{\"hash\":\"";
      document += hash;
      document += "\",\"size\":" + std::to_string(1000 + i % 50000) + "}";
    }
    document += "}}";
    std::ofstream(index_file, std::ios::binary) << document;
  }
  ~IndexFixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

IndexFixture& index_fixture() {
  static IndexFixture f;
  return f;
}

void BM_AssetIndexScan(benchmark::State& state) {
  IndexFixture& f = index_fixture();
  for (auto _ : state) {
    const std::uint64_t idle = reset_peak();
    auto missing = omra::modpack::missing_assets(f.root / "game", f.index_file);
    if (!missing) {
      state.SkipWithError(missing.error().text.c_str());
      break;
    }
    state.counters["missing"] = static_cast<double>(missing->count());
    state.counters["peak_above_idle_MB"] = peak_above(idle);
  }
}
BENCHMARK(BM_AssetIndexScan)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_AssetIndexTree(benchmark::State& state) {
  IndexFixture& f = index_fixture();
  for (auto _ : state) {
    const std::uint64_t idle = reset_peak();
    auto text = omra::modpack::read_document(f.index_file, omra::modpack::asset_index_cap);
    auto tree = omra::json::parse_value(*text);
    if (!tree) {
      state.SkipWithError(tree.error().message.c_str());
      break;
    }
    state.counters["objects"] = static_cast<double>(tree->find("objects")->as_object().size());
    state.counters["peak_above_idle_MB"] = peak_above(idle);
  }
}
BENCHMARK(BM_AssetIndexTree)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_AssetsFirstProgress(benchmark::State& state) {
  IndexFixture& f = index_fixture();
  omra::bench::LoopbackHttp server;  // answers 404 for every object: each fails at once
  omra::net::Client client{omra::net::ClientOptions{}};
  omra::runtime::TaskPool pool;
  auto vanilla = omra::json::parse_value(
      R"({"assetIndex":{"id":"million","url":"https://unused.bench/i.json"}})");
  for (auto _ : state) {
    omra::runtime::AbortFlag flag;
    const omra::net::AbortToken abort(flag);
    FirstEventSink sink(flag);
    omra::modpack::Mirror mirror{server.url("/mirror"), {}};
    mirror.hosts.asset_resources = "assets.bench";
    omra::modpack::GameFilesContext context{sink, client, pool, mirror, "", "linux", 16, &abort};
    const std::uint64_t idle = reset_peak();
    const auto start = Clock::now();
    auto r = omra::modpack::ensure_assets(context, f.root / "game", *vanilla);
    const auto answered = Clock::now();
    if (r || sink.at() == Clock::time_point{}) {
      state.SkipWithError("the step ended without a progress event");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(sink.at() - start).count());
    state.counters["abort_to_answer_ms"] =
        std::chrono::duration<double, std::milli>(answered - sink.at()).count();
    state.counters["peak_above_idle_MB"] = peak_above(idle);
  }
}
BENCHMARK(BM_AssetsFirstProgress)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 300 MiB body at about 200 MB/s, so that the abort finds it under way.
void serve_bundle(omra::bench::LoopbackHttp& server) {
  server.set_generator([](const std::string& path, std::uint64_t& length,
                          const std::function<bool(std::string_view)>& write) {
    if (path != "/bundle.tar.xz") return false;
    length = bundle_bytes;
    static const std::string chunk(1 << 20, 'b');
    for (std::uint64_t sent = 0; sent < bundle_bytes; sent += chunk.size()) {
      if (!write(chunk)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  });
}

// Flips `flag` 300 ms from now and answers the moment it did.
std::thread abort_later(omra::runtime::AbortFlag flag, Clock::time_point& at) {
  return std::thread([flag, &at] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    at = Clock::now();
    flag.abort();
  });
}

void BM_BundleAbort(benchmark::State& state) {
  omra::bench::LoopbackHttp server;
  serve_bundle(server);
  const fs::path root =
      fs::temp_directory_path() / ("omra-bench-abort-" + std::to_string(::getpid()));
  omra::formats::Manifest manifest;
  manifest.bundle = omra::formats::Bundle{server.url("/bundle.tar.xz"),
                                          std::string(64, '0'),
                                          omra::formats::HashFormat::sha256,
                                          bundle_bytes,
                                          0,
                                          "xz"};
  NullSink sink;
  omra::net::Client client{omra::net::ClientOptions{}};
  omra::runtime::TaskPool pool;
  for (auto _ : state) {
    fs::remove_all(root);
    omra::runtime::AbortFlag flag;
    const omra::net::AbortToken abort(flag);
    Clock::time_point aborted_at{};
    std::thread stopper = abort_later(flag, aborted_at);
    auto r = omra::modpack::sync_modpack({sink, client, pool, &abort}, root / "game",
                                         root / "cache", manifest);
    const auto answered = Clock::now();
    stopper.join();
    if (r) state.SkipWithError("the sync was not aborted");
    state.SetIterationTime(std::chrono::duration<double>(answered - aborted_at).count());
    state.counters["bundle_in_place"] = fs::exists(root / "cache" / "bundle.tar.xz") ? 1 : 0;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
BENCHMARK(BM_BundleAbort)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StreamAbort(benchmark::State& state) {
  omra::bench::LoopbackHttp server;
  serve_bundle(server);
  omra::net::Client client{omra::net::ClientOptions{}};
  for (auto _ : state) {
    omra::runtime::AbortFlag flag;
    const omra::net::AbortToken abort(flag);
    Clock::time_point aborted_at{};
    std::thread stopper = abort_later(flag, aborted_at);
    omra::net::Request request;
    request.url = server.url("/bundle.tar.xz");
    omra::net::StreamHandler handler;
    handler.on_chunk = [](std::string_view) { return omra::net::Flow::proceed; };
    auto r = client.stream(request, handler, &abort);
    const auto answered = Clock::now();
    stopper.join();
    if (r) state.SkipWithError("the transfer was not aborted");
    state.SetIterationTime(std::chrono::duration<double>(answered - aborted_at).count());
  }
}
BENCHMARK(BM_StreamAbort)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
