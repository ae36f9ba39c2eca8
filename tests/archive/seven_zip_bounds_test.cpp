// Crafted 7z archives whose headers declare far more than they hold: the reader's memory
// follows what it really decodes and writes, not what a header claims, and the archives
// are refused with a clear text. Each case runs in a child process whose address space (on
// Linux) may grow by no more than the bound, so a reservation by declared sizes fails it.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/safe_extract.hpp"
#include "archive/seven_zip_image.hpp"
#include "support/archive_fixture.hpp"

namespace omra::archive {
namespace {

namespace fs = std::filesystem;
namespace image = test_image;

constexpr std::uint64_t memory_bound = 64u << 20;

#ifdef _WIN32
// Windows gives no address-space limit; the peak commit of the child, fresh for the case,
// is compared instead.
std::uint64_t commit_now(bool peak) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return ~0ull;
  return peak ? counters.PeakPagefileUsage : counters.PagefileUsage;
}
#else
std::uint64_t address_space_now() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
    std::getline(status, key);
  }
  return 0;
}
#endif

// Runs `body` under the memory bound and exits 0 when it returned true within it.
template <typename Body>
[[noreturn]] void run_bounded(Body body) {
#ifdef _WIN32
  std::uint64_t before = commit_now(false);
  bool ok = body();
  bool within = commit_now(true) - before <= memory_bound;
  if (!within) std::fprintf(stderr, "peak commit grew by more than the bound\n");
  std::exit(ok && within ? 0 : 1);
#else
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = address_space_now() + memory_bound;
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  std::exit(body() ? 0 : 1);
#endif
}

// A plain header over one folder and `names.size()` entries, the first `streams` of which
// take the folder's substreams of `sizes`.
std::string plain_header(std::string_view coder, std::uint64_t pack_size, std::uint64_t unpack_size,
                         const std::vector<std::uint64_t>& sizes,
                         const std::vector<std::string>& names) {
  std::string h("\x01\x04", 2);
  h += '\x06' + image::number(0) + image::number(1) + '\x09' + image::number(pack_size) + '\x00';
  h += std::string("\x07\x0B\x01\x00", 4) + std::string(coder);
  h += '\x0C' + image::number(unpack_size) + '\x00';
  h += '\x08' + std::string("\x0D") + image::number(sizes.size()) + '\x09';
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) h += image::number(sizes[i]);
  h += std::string("\x00\x00", 2);
  std::string listed;
  for (const auto& n : names) listed += image::utf16_name(n);
  h += '\x05' + image::number(names.size());
  if (names.size() > sizes.size()) {
    // The entries past the streams are empty files.
    std::string empty_stream((names.size() + 7) / 8, '\0');
    std::string empty_file((names.size() - sizes.size() + 7) / 8, '\0');
    for (std::size_t i = sizes.size(); i < names.size(); ++i)
      empty_stream[i / 8] = static_cast<char>(empty_stream[i / 8] | (0x80 >> (i % 8)));
    for (std::size_t i = 0; i < names.size() - sizes.size(); ++i)
      empty_file[i / 8] = static_cast<char>(empty_file[i / 8] | (0x80 >> (i % 8)));
    h += '\x0E' + image::number(empty_stream.size()) + empty_stream;
    h += '\x0F' + image::number(empty_file.size()) + empty_file;
  }
  h += '\x11' + image::number(listed.size() + 1) + '\0' + listed;
  h += std::string("\x00\x00", 2);
  return h;
}

// The header of `count` entries with empty names and no content.
std::string empty_names_header(std::size_t count) {
  std::string h("\x01\x05", 2);
  h += image::number(count);
  std::string bits((count + 7) / 8, '\xFF');
  h += '\x0E' + image::number(bits.size()) + bits;
  h += '\x0F' + image::number(bits.size()) + bits;
  h += '\x11' + image::number(count * 2 + 1) + '\0' + std::string(count * 2, '\0');
  h += std::string("\x00\x00", 2);
  return h;
}

// Four coders of the x86 call filter that splits calls into side streams, over one stored
// file "a": the first side stream declares `side_stream` bytes. Our reader does not take the
// folder, and the general reader reserves each side stream whole, by the size its coder
// declares, before it decodes a byte.
std::string archive_with_side_stream(std::uint64_t side_stream) {
  std::string coders("\x04\x01\x00\x01\x00\x01\x00\x14\x03\x03\x01\x1B\x04\x01", 14);
  coders += std::string("\x05\x00\x04\x01\x03\x02", 6);  // calls, jumps, range coder
  coders += std::string("\x00\x01\x02\x06", 4);          // the packed streams
  std::string h("\x01\x04\x06\x00\x04\x09\x01\x01\x01\x01\x00", 11);
  h += std::string("\x07\x0B\x01\x00", 4) + coders;
  h += '\x0C' + image::number(side_stream) + image::number(1) + image::number(1) +
       image::number(1) + '\x00';
  h += std::string("\x08\x00\x00", 3);  // one file in the folder, the end
  h += '\x05' + image::number(1) + '\x11' + image::number(5) + '\0' + image::utf16_name("a");
  h += std::string("\x00\x00", 2);
  return image::archive("abcd", h);
}

// A well-formed archive of one stored file "a" holding "x", for the cases that change a byte.
std::string one_stored_file() {
  return image::archive("x", plain_header(std::string("\x01\x01\x00", 3), 1, 1, {1}, {"a"}));
}

struct Case {
  std::string label;
  std::function<std::string()> make;  // the archive's bytes
  std::string error;
  ExtractFailure kind;
  std::string written;  // the content of "a" afterwards; empty: no "a"
  std::optional<std::uint64_t> max_bytes;
};

std::vector<Case> crafted_archives() {
  std::vector<Case> cases;
  {
    // LZMA with a 4 GiB dictionary over a folder that declares 2^40 bytes; one byte of it
    // is a file, the rest an entry that is refused.
    auto make = [] {
      std::string packed = image::lzma("x");
      std::string coder("\x01\x23\x03\x01\x01\x05\x5D\xFF\xFF\xFF\xFF", 11);
      std::uint64_t declared = std::uint64_t{1} << 40;
      std::string header =
          plain_header(coder, packed.size(), declared, {1, declared - 1}, {"a", "../b"});
      return image::archive(packed, header);
    };
    cases.push_back({"dictionary by the declared size", make,
                     "refused archive entry `../b`: `..` component", ExtractFailure::refused_entry,
                     "x"});
  }
  {
    // Ten million empty names: 20 MB of header from a few KB of packed bytes.
    auto make = [] {
      std::string packed;
      std::string header = image::encoded_header(empty_names_header(10'000'000), packed);
      return image::archive(packed, header);
    };
    cases.push_back({"ten million entries", make,
                     "refused 7z archive: its header takes more than 16777216 bytes",
                     ExtractFailure::refused_entry, "", std::nullopt});
  }
  {
    auto make = [] {
      std::string packed;
      std::string header = image::encoded_header(empty_names_header(300'000), packed);
      return image::archive(packed, header);
    };
    cases.push_back({"three hundred thousand entries", make,
                     "refused 7z archive: it lists more than 200000 entries",
                     ExtractFailure::refused_entry, "", std::nullopt});
  }
  {
    // A count of fifteen million entries in a header of a few bytes: it cannot be read, and
    // the general reader would allocate by it.
    auto make = [] {
      return image::archive("", "\x01\x05" + image::number(15'000'000) + std::string(2, '\0'));
    };
    cases.push_back({"fifteen million entries in a few bytes", make,
                     "refused 7z archive: it lists more than 200000 entries",
                     ExtractFailure::refused_entry, "", std::nullopt});
  }
  {
    // An x86 filter before LZMA with a 4 GiB dictionary: our reader does not take the
    // folder, and the general reader would reserve the whole dictionary.
    auto make = [] {
      std::string packed = image::lzma("x");
      std::string coders("\x02\x04\x03\x03\x01\x03\x23\x03\x01\x01\x05\x5D\xFF\xFF\xFF\xFF\x00\x01",
                         18);
      return image::archive(packed, plain_header(coders, packed.size(), 1, {1}, {"a"}));
    };
    cases.push_back({"filtered folder of a 4 GiB dictionary", make,
                     "refused 7z archive: its coders ask for more than 67108864 bytes of memory",
                     ExtractFailure::refused_entry, "", std::nullopt});
  }
  {
    // LZMA2 with a 4 GiB dictionary over bytes that are no LZMA2 stream: our reader takes
    // the folder but cannot cut it, and the general reader would reserve the dictionary.
    auto make = [] {
      const std::string coder("\x01\x21\x21\x01\x28", 5);
      return image::archive("alpha", plain_header(coder, 5, 5, {5}, {"a"}));
    };
    cases.push_back({"uncut LZMA2 folder of a 4 GiB dictionary", make,
                     "refused 7z archive: its coders ask for more than 67108864 bytes of memory",
                     ExtractFailure::refused_entry, "", std::nullopt});
  }
  {
    // Side streams of 2^46 bytes, far past the byte limit.
    auto make = [] { return archive_with_side_stream(std::uint64_t{1} << 46); };
    cases.push_back({"side streams beyond the byte limit", make, limit_exceeded_text(1u << 20),
                     ExtractFailure::over_limit, "", 1u << 20});
  }
  {
    // An encoded header behind an x86 filter, which our reader does not unpack, declaring
    // 2^53 bytes of header for the general reader to read.
    auto make = [] {
      std::string h("\x17\x06\x00\x01\x09\x01\x00", 7);
      h += std::string("\x07\x0B\x01\x00", 4);
      h += std::string("\x02\x04\x03\x03\x01\x03\x01\x00\x00\x01", 10);
      h += '\x0C' + image::number(std::uint64_t{1} << 53) + image::number(1) + '\x00';
      return image::archive("x", h);
    };
    cases.push_back({"filtered header of 2^53 bytes", make,
                     "refused 7z archive: its header takes more than 16777216 bytes",
                     ExtractFailure::refused_entry, "", std::nullopt});
  }
  {
    // A format version this reader does not know: the general reader would read the
    // archive as version 0 without any of these checks.
    auto make = [] {
      std::string bytes = one_stored_file();
      bytes[6] = '\x01';
      return bytes;
    };
    cases.push_back({"format version 1", make, "refused 7z archive: its format version is 1, not 0",
                     ExtractFailure::refused_entry, "", std::nullopt});
  }
  {
    // A program with an archive inside, far enough in to be found: the general reader would
    // read that archive unchecked and reserve its side stream of 2^46 bytes.
    auto make = [] {
      return "MZ" + std::string(0x27000, '\0') + archive_with_side_stream(std::uint64_t{1} << 46);
    };
    cases.push_back({"self-extracting program", make,
                     "refused 7z archive: it is a self-extracting program",
                     ExtractFailure::refused_entry, "", std::nullopt});
  }
  {
    // A start header that fails its check and declares a header of 2^53 bytes: no reader
    // may reserve by that size.
    auto make = [] {
      std::string bytes = one_stored_file();
      bytes.replace(20, 8, image::le64(std::uint64_t{1} << 53));
      return bytes;
    };
    cases.push_back({"damaged start header", make,
                     "damaged 7z archive: its start header fails its check",
                     ExtractFailure::damaged, "", std::nullopt});
  }
  {
    // A good start header over a header of one flipped byte.
    auto make = [] {
      std::string bytes = one_stored_file();
      bytes.back() = static_cast<char>(bytes.back() ^ 1);
      return bytes;
    };
    cases.push_back({"damaged header", make, "damaged 7z archive: its header fails its check",
                     ExtractFailure::damaged, "", std::nullopt});
  }
  return cases;
}

// One test per archive: where a death test's child runs its test from the start (Windows),
// it makes only its own archive, before the bound is set.
class SevenZipBoundsDeathTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SevenZipBoundsDeathTest, IsRefusedWithinBoundedMemory) {
  const Case c = crafted_archives().at(GetParam());
  SCOPED_TRACE(c.label);
  test::ScratchFolder scratch("omra-7z-bounds");
  const std::string bytes = c.make();
  EXPECT_LT(bytes.size(), 256u << 10);
  test::write_file(scratch / "crafted.7z", bytes);
  // The child unpacks and checks what it left: the file before the refused entry and
  // nothing else.
  EXPECT_EXIT(run_bounded([&] {
                auto started = std::chrono::steady_clock::now();
                ExtractOptions options;
                options.max_bytes = c.max_bytes;
                auto r = extract_archive(scratch / "crafted.7z", scratch / "dest",
                                         Format::seven_zip, options);
                auto took = std::chrono::steady_clock::now() - started;
                bool ok = !r && r.error() == c.error && r.error().kind == c.kind &&
                          took < std::chrono::seconds(2);
                if (!r) std::fprintf(stderr, "%s\n", std::string(r.error()).c_str());
                ok = ok && fs::exists(scratch / "dest" / "a") == !c.written.empty();
                if (!c.written.empty() && ok)
                  ok = test::read_file(scratch / "dest" / "a") == c.written;
                ok = ok && !fs::exists(scratch / "b");
                fs::remove_all(scratch.path());  // the child ends without destructors
                return ok;
              }),
              ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(CraftedArchives, SevenZipBoundsDeathTest,
                         ::testing::Range<std::size_t>(0, crafted_archives().size()));

// The header is no content: an encoded header of two thousand names unpacks to more than the
// byte limit of an archive whose files hold nothing, and the archive still unpacks.
TEST(SevenZipBounds, AnEncodedHeaderIsHeldToTheHeaderLimitNotTheByteLimit) {
  test::ScratchFolder scratch("omra-7z-bounds");
  std::string packed;
  std::string names;
  for (int i = 0; i < 2000; ++i) names += image::utf16_name("f" + std::to_string(i));
  std::string plain("\x01\x05", 2);
  plain += image::number(2000);
  const std::string bits(250, '\xFF');
  plain += '\x0E' + image::number(bits.size()) + bits;
  plain += '\x0F' + image::number(bits.size()) + bits;
  plain += '\x11' + image::number(names.size() + 1) + '\0' + names;
  plain += std::string("\x00\x00", 2);
  const std::string header = image::encoded_header(plain, packed);
  test::write_file(scratch / "names.7z", image::archive(packed, header));
  ExtractOptions options;
  options.max_bytes = plain.size() / 2;
  auto r = extract_archive(scratch / "names.7z", scratch / "dest", Format::seven_zip, options);
  ASSERT_TRUE(r) << std::string(r.error());
  EXPECT_EQ(r->files, 2000u);
  EXPECT_EQ(r->bytes, 0u);
}

}  // namespace
}  // namespace omra::archive
