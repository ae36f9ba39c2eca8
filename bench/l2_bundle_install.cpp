// The full install of the game client from its packed bundle, against the plain tools on the
// same bundle in the same run:
//   BM_BundleInstall   install_client_bundle: the download from a loopback file host with
//                      the digest computed on the way, the digest check, unpacking into the
//                      scratch folder and the move into the game folder
//   BM_CurlThen7zz     `curl -o` of the same bundle, then `7zz x` of it
//   BM_BundleDownload  the download alone, against BM_CurlDownload (`curl -o` alone)
// Both report peak_rss_MB: the install's peak resident memory (this process, counted from
// just before each install), and the largest peak of the tool processes.
//
// The bundle is made once and kept in the temp folder for later runs (7zz, LZMA2, solid,
// fast level, three encoder threads): 1 GiB unpacked in 1,153 files under 40 folders, sizes
// from 1 KiB to 8 MiB, a third each of incompressible bytes (packed textures and sounds), word
// text (scripts and logs) and low-entropy binary (meshes and tables); the archive is 637 MB.
// Making it takes about a minute and 1.7 GB of temp space.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bundle_content.hpp"
#include "crypto/digest.hpp"
#include "formats/l2_manifest.hpp"
#include "l2/l2_bundle.hpp"
#include "loopback_file_server.hpp"
#include "net/http_client.hpp"
#include "net/verified_download.hpp"
#include "runtime/task_pool.hpp"
#include "silent_events.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t unpacked_target = std::uint64_t{1} << 30;
constexpr const char* bundle_version = "v1";

int run(const std::string& command) { return std::system(command.c_str()); }

// The bundle on disk, made on first use; its digest and sizes for the manifest.
struct Bundle {
  fs::path work = fs::temp_directory_path() / (std::string("omra-bench-bundle-") + bundle_version);
  fs::path archive = work / "client-bundle.7z";
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t unpacked = 0;

  Bundle() {
    fs::path marker = work / "made";
    if (std::ifstream in(marker); in >> sha256 >> size >> unpacked) return;
    fs::remove_all(work);
    fs::path tree = work / "tree";
    unpacked = omra::bench::write_bundle_tree(tree, unpacked_target).bytes;
    if (run("cd '" + tree.string() + "' && 7zz a -t7z -m0=lzma2 -mx1 -ms=on -mmt3 -bd -bso0 '" +
            archive.string() + "' . >/dev/null") != 0)
      throw std::runtime_error("7zz failed (Debian package 7zip)");
    fs::remove_all(tree);
    size = fs::file_size(archive);
    omra::crypto::Hasher hasher(omra::crypto::DigestAlgorithm::sha256);
    std::ifstream in(archive, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      hasher.update(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
    sha256 = hasher.finish_hex();
    std::ofstream(marker) << sha256 << ' ' << size << ' ' << unpacked << '\n';
  }
};

Bundle& bundle() {
  static Bundle b;
  return b;
}

struct Place {
  fs::path root = fs::temp_directory_path() / ("omra-bench-install-" + std::to_string(::getpid()));
  fs::path game = root / "game";
  fs::path cache = root / "cache";
  Place() { clear(); }
  ~Place() { fs::remove_all(root); }
  void clear() {
    fs::remove_all(root);
    fs::create_directories(game);
    fs::create_directories(cache);
  }
};

// The peak resident memory of this process since the last reset, in MB; the reset makes the
// next peak count from the memory in use now.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_memory_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void report(benchmark::State& state, const Bundle& b) {
  state.counters["archive_MB"] = static_cast<double>(b.size) / 1e6;
  state.counters["unpacked_MB"] = static_cast<double>(b.unpacked) / 1e6;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.unpacked));
}

void BM_BundleInstall(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);  // the install's progress lines would fill the table
  Bundle& b = bundle();
  omra::bench::LoopbackFileServer host(b.archive);
  omra::bench::SilentEvents app;
  omra::net::Client client{omra::net::ClientOptions{}};
  omra::runtime::TaskPool blocking;
  Place place;
  omra::formats::L2Bundle manifest_bundle;
  manifest_bundle.url = host.url("/client-bundle.7z");
  manifest_bundle.hash = b.sha256;
  manifest_bundle.size = b.size;
  manifest_bundle.uncompressed_size = b.unpacked;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    place.clear();
    reset_peak_memory();
    state.ResumeTiming();
    omra::l2::BundleInstall install{app, client, blocking, place.game, place.cache, {}};
    auto r = omra::l2::install_client_bundle(install, manifest_bundle);
    if (!r) {
      state.SkipWithError(r.error().text.c_str());
      return;
    }
    state.PauseTiming();
    peak = std::max(peak, peak_memory_mb());
    state.ResumeTiming();
  }
  report(state, b);
  state.counters["peak_rss_MB"] = peak;
}

void BM_CurlThen7zz(benchmark::State& state) {
  Bundle& b = bundle();
  omra::bench::LoopbackFileServer host(b.archive);
  Place place;
  fs::path file = place.cache / "client-bundle.7z";
  std::string command = "curl -sS -o '" + file.string() + "' '" + host.url("/client-bundle.7z") +
                        "' && 7zz x -y -bd -bso0 '-o" + place.game.string() + "' '" +
                        file.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    place.clear();
    state.ResumeTiming();
    if (run(command) != 0) {
      state.SkipWithError("curl or 7zz failed");
      return;
    }
  }
  report(state, b);
  // The largest peak of any child so far: that of 7zz, which holds more than curl.
  struct rusage children {};
  ::getrusage(RUSAGE_CHILDREN, &children);
  state.counters["peak_rss_MB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
}

// The download alone, the part of the install that runs at the wire's speed: the verified
// download of the bundle (received, hashed and written to its partial file, synced, renamed)
// against `curl -o` of it.
void BM_BundleDownload(benchmark::State& state) {
  Bundle& b = bundle();
  omra::bench::LoopbackFileServer host(b.archive);
  omra::net::Client client{omra::net::ClientOptions{}};
  Place place;
  omra::net::VerifiedDownload request;
  request.url = host.url("/client-bundle.7z");
  request.target = place.cache / "client-bundle.7z";
  request.expected_hex = b.sha256;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    place.clear();
    reset_peak_memory();
    state.ResumeTiming();
    auto got = omra::net::download_verified(client, request);
    if (!got) {
      state.SkipWithError("download failed");
      return;
    }
    state.PauseTiming();
    peak = std::max(peak, peak_memory_mb());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size));
  state.counters["peak_rss_MB"] = peak;
}

void BM_CurlDownload(benchmark::State& state) {
  Bundle& b = bundle();
  omra::bench::LoopbackFileServer host(b.archive);
  Place place;
  std::string command = "curl -sS -o '" + (place.cache / "client-bundle.7z").string() + "' '" +
                        host.url("/client-bundle.7z") + "'";
  for (auto _ : state) {
    state.PauseTiming();
    place.clear();
    state.ResumeTiming();
    if (run(command) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(b.size));
}

// Three single runs each; with --benchmark_enable_random_interleaving=true the runs of the
// two alternate, so that both see the same load, page cache and disk state.
BENCHMARK(BM_BundleInstall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_CurlThen7zz)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3);

BENCHMARK(BM_BundleDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);
BENCHMARK(BM_CurlDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

}  // namespace
