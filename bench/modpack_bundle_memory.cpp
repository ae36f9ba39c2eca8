// Memory while the modpack sync takes a 500 MB bundle: the bundle streams from a loopback
// server into the cache folder (hashed on the way), is checked and unpacked into the game
// folder. Reports the process's peak resident memory above its resident memory just before
// the sync (`peak_above_idle_MB`); the goal is under 64 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "crypto/digest.hpp"
#include "formats/modpack_manifest.hpp"
#include "loopback_http.hpp"
#include "modpack/modpack_sync.hpp"
#include "net/http_client.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_handle.hpp"

namespace {

namespace fs = std::filesystem;

// One tar archive is generated twice from the same 1 MiB chunk: first into a SHA-256 hasher, then
// through the loopback server when the sync asks for the bundle. Both passes use stream_bundle, so
// the digest in the manifest fits the served bytes only while the chunk stays unchanged between
// them. The archive is never built whole in memory, because the server shares the measured process
// and such a buffer would count towards the peak.
constexpr std::uint64_t payload = 500ull * 1000 * 1000;

class NullSink : public omra::shell::EventSink {
 public:
  void emit_all(const std::string&, const std::string&) override {}
  void emit_to(const std::string&, const std::string&, const std::string&) override {}
};

// A plain tar with one file: libarchive reads it whatever filter the reader enables.
std::string tar_header(const std::string& name, std::uint64_t size) {
  // Fields left unset stay NUL. The name is copied unchecked into a 100-byte field, so it must not
  // be longer.
  std::string h(512, '\0');
  std::memcpy(&h[0], name.data(), name.size());
  std::snprintf(&h[100], 8, "%07o", 0644);
  std::snprintf(&h[108], 8, "%07o", 0);
  std::snprintf(&h[116], 8, "%07o", 0);
  // Eleven octal digits and a NUL fill the field: 500000000 becomes 03563262400.
  std::snprintf(&h[124], 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(&h[136], 12, "%011o", 0);
  // The checksum is defined with its own field read as eight spaces, so they must be there before
  // the bytes are summed.
  std::memset(&h[148], ' ', 8);
  h[156] = '0';
  // The literal is split because "\000" would be read as a single octal escape.
  std::memcpy(&h[257],
              "ustar\0"
              "00",
              8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(&h[148], 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

// Streams the archive: header, payload pieces, padding, the end blocks.
bool stream_bundle(const std::string& chunk, const std::function<bool(std::string_view)>& write) {
  if (!write(tar_header("mods/big.bin", payload))) return false;
  for (std::uint64_t sent = 0; sent < payload;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), payload - sent));
    if (!write(std::string_view(chunk).substr(0, n))) return false;
    sent += n;
  }
  // The data is padded to a 512-byte boundary: 500000000 % 512 is 256, so 256 zeros precede the
  // 1024 of the two end blocks.
  std::size_t pad = static_cast<std::size_t>((512 - payload % 512) % 512);
  return write(std::string(pad + 1024, '\0'));
}

// Gives the number after the key; stoull skips the blanks before it and stops at the unit. A
// missing key gives 0.
std::uint64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key)));
  return 0;
}

void BM_BundleSyncMemory(benchmark::State& state) {
  std::string chunk(1 << 20, '\0');
  std::mt19937 rng(3);
  for (char& c : chunk) c = static_cast<char>(rng());
  // Must equal what stream_bundle writes, here 500001792 bytes, since it is both the announced
  // length and the manifest's size.
  const std::uint64_t archive_size = 512 + payload + (512 - payload % 512) % 512 + 1024;

  omra::crypto::Hasher hasher(omra::crypto::DigestAlgorithm::sha256);
  stream_bundle(chunk, [&](std::string_view p) {
    hasher.update(p);
    return true;
  });
  const std::string digest = hasher.finish_hex();

  omra::bench::LoopbackHttp server;
  // Captures by reference, so the chunk and size are declared before the server and outlive it.
  server.set_generator([&](const std::string& path, std::uint64_t& length,
                           const std::function<bool(std::string_view)>& write) {
    if (path != "/bundle.tar.xz") return false;
    length = archive_size;
    stream_bundle(chunk, write);
    return true;
  });

  const fs::path root =
      fs::temp_directory_path() / ("omra-bench-bundle-" + std::to_string(::getpid()));
  omra::formats::Manifest manifest;
  manifest.bundle = omra::formats::Bundle{server.url("/bundle.tar.xz"),
                                          digest,
                                          omra::formats::HashFormat::sha256,
                                          archive_size,
                                          payload,
                                          "none"};
  NullSink sink;
  omra::net::Client client{omra::net::ClientOptions{}};
  omra::runtime::TaskPool pool;
  for (auto _ : state) {
    // Starts without a cached bundle or unpacked files.
    fs::remove_all(root);
    const std::uint64_t idle = status_kb("VmRSS:");
    auto r =
        omra::modpack::sync_modpack({sink, client, pool}, root / "game", root / "cache", manifest);
    const std::uint64_t peak = status_kb("VmHWM:");
    if (!r) state.SkipWithError(r.error().text.c_str());
    state.counters["peak_above_idle_MB"] = static_cast<double>(peak - idle) / 1024.0;
    state.counters["unpacked_MB"] =
        static_cast<double>(fs::file_size(root / "game" / "mods" / "big.bin")) / 1e6;
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
// VmHWM is a high-water mark for the whole process life, so a second iteration would still see the
// first one's peak.
BENCHMARK(BM_BundleSyncMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
