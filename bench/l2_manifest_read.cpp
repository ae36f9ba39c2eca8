// Reading a game client manifest of 20,000 files straight into the record, against
// nlohmann-json parsing the same bytes into its DOM.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "formats/l2_manifest.hpp"

namespace {

// Built once, on the first call, so both benchmarks parse the same bytes and building the text
// stays out of their timed loops.
const std::string& manifest_text() {
  static const std::string text = [] {
    std::string s =
        R"({"schema":1,"client":"interlude","version":"2026.12.01","exe":"system/l2.exe",)"
        R"("server":{"host":"game.example","login_port":2106,"game_port":7777,"tls":{"host":"game.example","port":5273}},)"
        R"("bundle":{"url":"https://files.example/client-bundle.7z","hash":")" +
        std::string(64, 'a') +
        R"(","size":4000000000,"uncompressed_size":9000000000,"compression":"7z","root_dir":"client"},)"
        R"("files_base_url":"https://files.example/client","files":[)";
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 20000; ++i) {
      if (i) s += ",\n";
      std::string hash(64, '0');
      // Varies the digits by file and position: file 0 starts "0da", file 1 "741". Files whose
      // numbers differ by 16 share a hash.
      for (int k = 0; k < 64; ++k) hash[k] = hex[(i * 7 + k * 13) % 16];
      // File 100, for example, is folder3/file_100.dat with size 4700.
      s += R"({"path":"system/data/folder)" + std::to_string(i % 97) + "/file_" +
           std::to_string(i) + R"(.dat","hash":")" + hash + R"(","size":)" +
           std::to_string(1000 + i * 37) + "}";
    }
    s += R"(],"seed_files":[{"path":"system/l2.ini","hash":")" + std::string(64, 'b') +
         R"(","size":3504}]})";
    return s;
  }();
  return text;
}

void BM_ReadIntoRecord(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto m = omra::formats::deserialize_l2_manifest(text);
    // The count check catches a manifest that reads without error but comes out short.
    if (!m || m->files.size() != 20000) state.SkipWithError("manifest did not read");
    // Keeps the compiler from dropping the unused result. The record is freed at the end of each
    // pass, so freeing it is timed too, as it is for the DOM below.
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadIntoRecord)->Unit(benchmark::kMillisecond);

void BM_NlohmannDom(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    // A missing "files" key would be inserted as null, whose size is 0, so it fails this check
    // too.
    if (j["files"].size() != 20000) state.SkipWithError("manifest did not parse");
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMillisecond);

}  // namespace
