// Unpacking one 7z bundle through both readers in one run: our own 7z reader (through
// extract_archive, which takes the bundle's shape) and the general reader on libarchive,
// called directly on the same archive. Each round unpacks into fresh folders, and the rounds
// alternate which reader goes first, so that both see the same load and page cache. It prints
// every round, each reader's median wall time and their ratio.
//
//   bench_archive_unpack [archive.7z [rounds]]
//
// Without an archive it takes the bundle an earlier run left in the temp folder, or makes it
// there (with 7zz; under Wine the Linux one the build found): 256 MiB unpacked in files of
// 1 KiB to 8 MiB (bench/bundle_content.hpp), solid LZMA2 at the fast level with three encoder
// threads, packed as the game client's bundle is. Pass one archive to the Linux and the
// Windows program to compare the systems.
//
// A plain program with a steady clock rather than Google Benchmark, which the Windows build's
// libraries do not include.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/extract_steps.hpp"
#include "archive/libarchive_reader.hpp"
#include "archive/safe_extract.hpp"
#include "archive/seven_zip/seven_zip_plan.hpp"
#include "bundle_content.hpp"
#include "support/archive_fixture.hpp"
#include "text/utf8_path.hpp"

namespace {

namespace fs = std::filesystem;
using omra::archive::ExtractError;
using omra::archive::ExtractOptions;
using omra::archive::ExtractStats;
using omra::archive::Format;

constexpr std::uint64_t unpacked_target = std::uint64_t{256} << 20;
constexpr const char* bundle_version = "v1";
constexpr int default_rounds = 5;

fs::path made_bundle() {
  fs::path work = fs::temp_directory_path() / (std::string("omra-bench-unpack-") + bundle_version);
  fs::path archive = work / "bundle.7z";
  if (fs::exists(work / "made") && fs::exists(archive)) return archive;
  fs::remove_all(work);
  fs::path tree = work / "tree";
  std::printf("making the bundle in %s\n", omra::text::path_to_utf8(work).c_str());
  omra::bench::write_bundle_tree(tree, unpacked_target);
  omra::test::seven_zip_folder(tree, archive, {"-m0=lzma2", "-mx1", "-ms=on", "-mmt3"});
  fs::remove_all(tree);
  std::ofstream(work / "made") << "made\n";
  return archive;
}

using Result = std::expected<ExtractStats, ExtractError>;

Result through_ours(const fs::path& archive, const fs::path& destination, std::uint64_t limit) {
  return omra::archive::extract_archive(archive, destination, Format::seven_zip,
                                        ExtractOptions{limit});
}

// The general reader as extract_archive runs it for a 7z shape ours does not take.
Result through_libarchive(const fs::path& archive, const fs::path& destination,
                          std::uint64_t limit) {
  fs::create_directories(destination);
  const fs::path root = fs::canonical(destination);
  ExtractOptions options{limit};
  omra::archive::detail::Run run;
  run.max_bytes = options.max_bytes;
  run.track = true;
  return omra::archive::detail::read_with_libarchive({archive, std::nullopt}, root,
                                                     Format::seven_zip, options, run);
}

struct Shape {
  std::uint64_t unpacked = 0;
  std::size_t entries = 0;
  std::size_t folders = 0;
  std::size_t pieces = 0;  // what our reader decodes on its own
};

// The archive as our reader plans it, when it takes it.
std::optional<Shape> shape_for_ours(const fs::path& archive) {
  auto plan = omra::archive::detail::plan_seven_zip(archive);
  if (!plan) return std::nullopt;
  Shape shape;
  for (const auto& entry : plan->layout.entries) shape.unpacked += entry.size;
  for (const auto& tasks : plan->folder_tasks) shape.pieces += tasks.size();
  shape.entries = plan->layout.entries.size();
  shape.folders = plan->layout.folders.size();
  return shape;
}

struct Reader {
  const char* name;
  Result (*unpack)(const fs::path&, const fs::path&, std::uint64_t);
  std::vector<double> ms;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool same(const ExtractStats& a, const ExtractStats& b) {
  return a.files == b.files && a.folders == b.folders && a.bytes == b.bytes;
}

int run(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const fs::path archive = argc > 1 ? fs::path(argv[1]) : made_bundle();
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : default_rounds;

  // The timing of "ours" means something only if extract_archive hands it the archive.
  const auto shape = shape_for_ours(archive);
  if (!shape) {
    std::fprintf(stderr, "our 7z reader does not take %s\n",
                 omra::text::path_to_utf8(archive).c_str());
    return 1;
  }
  const std::uint64_t unpacked = shape->unpacked;
  std::printf("archive %s: %ju bytes, %zu entries, %ju bytes unpacked\n",
              omra::text::path_to_utf8(archive).c_str(),
              static_cast<std::uintmax_t>(fs::file_size(archive)), shape->entries,
              static_cast<std::uintmax_t>(unpacked));
  std::printf("%zu folder(s) cut into %zu pieces; %u hardware threads\n", shape->folders,
              shape->pieces, std::thread::hardware_concurrency());

  Reader readers[] = {{"ours", through_ours, {}}, {"libarchive", through_libarchive, {}}};
  std::optional<ExtractStats> first;
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d:", round + 1);
    for (int k = 0; k < 2; ++k) {
      Reader& reader = readers[round % 2 ? 1 - k : k];
      omra::test::ScratchFolder scratch("omra-bench-unpack-out");
      const auto start = std::chrono::steady_clock::now();
      Result got = reader.unpack(archive, scratch / "out", unpacked);
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      if (!got) {
        std::fprintf(stderr, "\n%s failed: %s\n", reader.name, got.error().text.c_str());
        return 1;
      }
      if (!first) first = *got;
      if (!same(*first, *got)) {
        std::fprintf(
            stderr, "\nthe readers disagree: %ju files, %ju bytes against %ju, %ju\n",
            static_cast<std::uintmax_t>(got->files), static_cast<std::uintmax_t>(got->bytes),
            static_cast<std::uintmax_t>(first->files), static_cast<std::uintmax_t>(first->bytes));
        return 1;
      }
      reader.ms.push_back(took.count());
      std::printf("  %s %.0f ms", reader.name, took.count());
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  std::printf(
      "unpacked %ju files in %ju folders, %ju bytes\n", static_cast<std::uintmax_t>(first->files),
      static_cast<std::uintmax_t>(first->folders), static_cast<std::uintmax_t>(first->bytes));
  const double ours = median(readers[0].ms), general = median(readers[1].ms);
  std::printf("median of %d rounds: ours %.0f ms (%.0f MB/s), libarchive %.0f ms (%.0f MB/s)\n",
              rounds, ours, static_cast<double>(unpacked) / ours / 1e3, general,
              static_cast<double>(unpacked) / general / 1e3);
  std::printf("libarchive / ours: %.2f\n", general / ours);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_archive_unpack: %s\n", e.what());
    return 1;
  }
}
