// Our own 7z reader against archives made by 7zz, the way a publisher packs the client.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <span>
#include <thread>

#include "archive/safe_extract.hpp"
#include "archive/seven_zip/lzma2_segments.hpp"
#include "archive/seven_zip/seven_zip_layout.hpp"
#include "platform/file_io.hpp"
#include "runtime/abort_flag.hpp"
#include "support/archive_fixture.hpp"

namespace omra::archive {
namespace {

namespace fs = std::filesystem;
using detail::SevenZipLayout;
using test::ScratchFolder;

std::optional<SevenZipLayout> layout_of(const fs::path& archive) {
  auto fd = platform::open_for_reading(archive);
  if (!fd) return std::nullopt;
  auto layout = detail::read_seven_zip_layout(fd->get(), fs::file_size(archive));
  if (!layout) return std::nullopt;
  return std::move(*layout);
}

// Every file and folder under `root` with its content ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    auto rel = fs::relative(e.path(), root).generic_string();
    out[rel] = e.is_directory() ? "/" : test::read_file(e.path());
  }
  return out;
}

// How many pieces the reader cuts the first folder into (it joins pieces below 2 MiB).
std::size_t pieces_of_first_folder(const fs::path& archive, const SevenZipLayout& layout) {
  const auto& folder = layout.folders.at(0);
  auto fd = platform::open_for_reading(archive);
  auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    auto got = platform::read_at(fd->get(), folder.pack_offset + offset,
                                 std::span<char>(reinterpret_cast<char*>(out), n));
    return got && *got == n;
  };
  auto segments = detail::lzma2_segments(read, folder.pack_size, folder.unpack_size, 2u << 20);
  return segments ? segments->size() : 0;
}

std::string mixed_bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Runs of text-like bytes between random ones: compressible, but not to nothing.
    out[i] = (i / 4096) % 3 == 0 ? static_cast<char>(x) : static_cast<char>('a' + (x % 7));
  }
  return out;
}

// The source tree every shape packs: empty files and folders, deep and non-ASCII names, an
// executable, many small files and large ones that cross the encoder's blocks.
class SevenZipReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = new ScratchFolder("omra-7z-source");
    fs::path s = source_->path();
    fs::create_directories(s / "empty");
    fs::create_directories(s / "system" / "Клиент" / "deep");
    test::write_file(s / "zero.bin", "");
    test::write_file(s / "system" / "Клиент" / "имя.txt", "привет");
    test::write_file(s / "l2.exe", "#!/bin/sh\n");
    fs::permissions(s / "l2.exe", fs::perms(0755));
    for (int i = 0; i < 150; ++i)
      test::write_file(
          s / "system" / ("f" + std::to_string(i) + ".dat"),
          mixed_bytes(static_cast<std::size_t>(100 + i * 97), static_cast<std::uint64_t>(i + 1)));
    test::write_file(s / "system" / "Клиент" / "deep" / "big.dat", mixed_bytes(3 << 20, 99));
    test::write_file(s / "system" / "other.dat", mixed_bytes(3 << 20, 7));
  }
  static void TearDownTestSuite() {
    delete source_;
    source_ = nullptr;
  }

  static ScratchFolder* source_;
  ScratchFolder scratch{"omra-7z"};
  fs::path archive_path = scratch / "a.7z";
  fs::path dest = scratch / "dest";
};

ScratchFolder* SevenZipReaderTest::source_ = nullptr;

TEST_F(SevenZipReaderTest, UnpacksEveryShape7zzMakesByteForByte) {
  struct Case {
    std::string label;
    std::vector<std::string> switches;
    bool own;             // read by our reader (not the general one)
    bool pieces = false;  // its LZMA2 stream decodes in several pieces at once
  };
  const Case cases[] = {
      {"solid LZMA2, packed header", {"-m0=lzma2", "-mx1", "-ms=on"}, true},
      {"solid LZMA2, plain header", {"-m0=lzma2", "-mx1", "-ms=on", "-mhc=off"}, true},
      {"LZMA2 in blocks on three threads", {"-m0=lzma2", "-mx1", "-ms=on", "-mmt3"}, true, true},
      {"LZMA2, one folder per file", {"-m0=lzma2", "-mx1", "-ms=off", "-mmt3"}, true},
      {"LZMA", {"-m0=lzma", "-mx1", "-ms=on"}, true},
      {"stored", {"-m0=copy"}, true},
      {"x86 filter before LZMA2", {"-m0=bcj", "-m1=lzma2", "-mx1", "-ms=on"}, false},
  };
  const auto expected = tree(source_->path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    test::seven_zip_folder(source_->path(), archive_path, c.switches);
    auto layout = layout_of(archive_path);
    EXPECT_EQ(layout.has_value(), c.own);
    if (c.pieces) EXPECT_GT(pieces_of_first_folder(archive_path, *layout), 1u);

    auto r = extract_archive(archive_path, dest, Format::seven_zip);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->files, 155u);
    EXPECT_EQ(r->folders, 4u);
    EXPECT_TRUE(tree(dest) == expected);
#ifndef _WIN32  // Windows files carry no mode bits
    EXPECT_EQ(test::mode_bits(dest / "l2.exe"), 0755u);
    EXPECT_EQ(test::mode_bits(dest / "zero.bin"), 0644u);
#endif
  }
}

TEST_F(SevenZipReaderTest, AnEmptyArchiveAndOneOfOnlyFoldersUnpack) {
  fs::path src = scratch / "src";
  fs::create_directories(src / "a" / "b");
  test::seven_zip_folder(src, archive_path);
  ASSERT_TRUE(layout_of(archive_path));
  auto r = extract_archive(archive_path, dest, Format::seven_zip);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files, 0u);
  EXPECT_TRUE(fs::is_directory(dest / "a" / "b"));
}

TEST_F(SevenZipReaderTest, TheByteLimitStopsTheArchiveBeforeItsContentIsWritten) {
  fs::path src = scratch / "src";
  fs::create_directories(src / "old");
  test::write_file(src / "old" / "new.bin", mixed_bytes(3 << 20, 5));
  test::write_file(src / "last.bin", mixed_bytes(3 << 20, 6));
  const std::uint64_t total = std::uint64_t{6} << 20;
  struct Case {
    std::string label;
    std::vector<std::string> switches;
    std::size_t folders;
  };
  // In one folder per file no folder alone is over a limit between one file and both, so
  // only the sum of what the entries declare stops them.
  const Case cases[] = {
      {"solid", {"-m0=lzma2", "-mx1", "-ms=on"}, 1},
      {"one folder per file", {"-m0=lzma2", "-mx1", "-ms=off"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::seven_zip_folder(src, archive_path, c.switches);
    auto layout = layout_of(archive_path);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->folders.size(), c.folders);
    for (std::uint64_t limit : {total, total - 1, std::uint64_t{4} << 20, std::uint64_t{0}}) {
      SCOPED_TRACE(limit);
      fs::remove_all(dest);
      fs::create_directories(dest / "old");
      test::write_file(dest / "old" / "keep.txt", "mine");
      auto r = extract_archive(archive_path, dest, Format::seven_zip, {limit});
      if (limit == total) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->bytes, total);
        EXPECT_EQ(test::read_file(dest / "last.bin"), mixed_bytes(3 << 20, 6));
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), limit_exceeded_text(limit));
      EXPECT_EQ(tree(dest),
                (std::map<std::string, std::string>{{"old", "/"}, {"old/keep.txt", "mine"}}));
    }
  }
}

// Rewrites an entry name in an archive with a plain header (same length in UTF-16), fixing
// the header's CRC, so that names 7zz would never store reach the reader.
void rename_entry(const fs::path& archive, std::string_view from, std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  std::string bytes = test::read_file(archive);
  auto wide = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      out.push_back(c);
      out.push_back('\0');
    }
    return out;
  };
  auto at = bytes.find(wide(from));
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size() * 2, wide(to));
  auto le64 = [&](std::size_t o) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v |= std::uint64_t{static_cast<unsigned char>(bytes[o + static_cast<std::size_t>(i)])}
           << (8 * i);
    return v;
  };
  auto put32 = [&](std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes[o + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  std::uint64_t offset = le64(12), size = le64(20);
  auto crc = [&](std::size_t o, std::size_t n) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data() + o), n));
  };
  put32(28, crc(static_cast<std::size_t>(32 + offset), static_cast<std::size_t>(size)));
  put32(8, crc(12, 20));
  test::write_file(archive, bytes);
}

TEST_F(SevenZipReaderTest, TheFirstRefusedEntryEndsTheArchiveAfterTheEntriesBeforeIt) {
  struct Case {
    std::string stored;    // the name 7zz stores
    std::string replaced;  // what it becomes
    std::string error;
  };
  const Case cases[] = {
      {"xx/escaped", "../escaped", "refused archive entry `../escaped`: `..` component"},
      {"Cxescaped", "C:escaped", "refused archive entry `C:escaped`: drive letter"},
      {"xtmp/x", "/tmp/x", "refused archive entry `/tmp/x`: absolute name"},
#ifndef _WIN32
      // Windows opens its AUX device for this name, so the fixture cannot be made there.
      {"sub/AUX.dat", "sub/AUX.dat", "refused archive entry `sub/AUX.dat`: reserved device name"},
#endif
      {"dirx/x", "dir./x", "refused archive entry `dir./x`: name ending in '.' or ' '"},
  };
  // Another program may own a /tmp/x of its own: what counts is that none appears here.
  const bool tmp_x_was_there = fs::exists("/tmp/x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replaced);
    fs::path src = scratch / "src";
    fs::remove_all(src);
    fs::remove_all(dest);
    fs::create_directories((src / c.stored).parent_path());
    test::write_file(src / "good1", std::string(300000, '1'));
    test::write_file(src / c.stored, "x");
    test::write_file(src / "good2", "2");
    test::seven_zip_folder(src, archive_path, {"-m0=lzma2", "-ms=on", "-mhc=off"});
    rename_entry(archive_path, c.stored, c.replaced);
    auto layout = layout_of(archive_path);
    ASSERT_TRUE(layout);

    auto r = extract_archive(archive_path, dest, Format::seven_zip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // Files before the refused entry in archive order are unpacked whole, none after it.
    bool before = true;
    for (const auto& e : layout->entries) {
      if (e.name == c.replaced) {
        before = false;
        continue;
      }
      if (e.kind != detail::SevenZipEntry::Kind::file) continue;
      SCOPED_TRACE(e.name);
      EXPECT_EQ(fs::exists(dest / e.name), before);
      if (before) EXPECT_EQ(fs::file_size(dest / e.name), e.size);
    }
    EXPECT_FALSE(fs::exists(scratch / "escaped"));
    if (!tmp_x_was_there) EXPECT_FALSE(fs::exists("/tmp/x"));
  }
}

TEST_F(SevenZipReaderTest, AnEntryNamedTwiceKeepsTheLastOnesBytes) {
  // Both entries' bytes are decoded at once; only the last may reach the file.
  test::write_archive(archive_path, test::ArchiveKind::seven_zip,
                      {test::ArchiveEntry::file("x", std::string(5000, 'a')),
                       test::ArchiveEntry::file("./x", "second")});
  ASSERT_TRUE(layout_of(archive_path));
  auto r = extract_archive(archive_path, dest, Format::seven_zip);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_file(dest / "x"), "second");
}

#ifndef _WIN32  // making links takes a privilege on Windows
TEST_F(SevenZipReaderTest, RefusesLinksAndNeverWritesThroughOne) {
  fs::path src = scratch / "src";
  fs::create_directories(src);
  test::write_file(src / "a.txt", "a");
  fs::create_symlink("/etc", src / "link");
  test::seven_zip_folder(src, archive_path, {"-m0=lzma2", "-snl"});
  ASSERT_TRUE(layout_of(archive_path));
  auto r = extract_archive(archive_path, dest, Format::seven_zip);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refused archive entry `link`: symbolic link");

  fs::path outside = scratch / "outside";
  fs::create_directories(outside);
  fs::remove_all(dest);
  fs::create_directories(dest);
  fs::create_symlink(outside / "victim", dest / "a.txt");
  fs::remove(src / "link");
  test::seven_zip_folder(src, archive_path);
  auto through = extract_archive(archive_path, dest, Format::seven_zip);
  ASSERT_FALSE(through);
  EXPECT_NE(through.error().text.find("dest/a.txt"), std::string::npos) << through.error();
  EXPECT_TRUE(fs::is_empty(outside));
}
#endif

TEST_F(SevenZipReaderTest, DamagedDataFailsWithAClearText) {
  fs::path src = scratch / "src";
  fs::create_directories(src);
  test::write_file(src / "a.txt", std::string(100000, 'a'));
  test::write_file(src / "b.bin", mixed_bytes(3 << 20, 5));
  struct Case {
    std::string label;
    std::vector<std::string> switches;
    std::size_t flip_at;  // from the start of the packed data
    std::string error_start;
  };
  const Case cases[] = {
      {"stored byte changed", {"-m0=copy"}, 10, "damaged 7z archive: CRC mismatch in `"},
      {"LZMA2 stream changed", {"-m0=lzma2", "-ms=on"}, 1000, "damaged 7z archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    test::seven_zip_folder(src, archive_path, c.switches);
    std::string bytes = test::read_file(archive_path);
    bytes[32 + c.flip_at] = static_cast<char>(bytes[32 + c.flip_at] ^ 0x55);
    test::write_file(archive_path, bytes);
    ASSERT_TRUE(layout_of(archive_path));
    auto r = extract_archive(archive_path, dest, Format::seven_zip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind(c.error_start, 0), 0u) << r.error();
  }
}

// A stream of chunk headers with zeros for their data: enough for the cutter, which never
// decodes. `lzma` chunks are {control, unpacked, packed}; uncompressed ones {control, size}.
struct Chunk {
  std::uint8_t control;
  std::uint32_t unpacked;
  std::uint32_t packed = 0;
};
std::string chunk_stream(const std::vector<Chunk>& chunks) {
  std::string out;
  for (const auto& c : chunks) {
    if (c.control < 0x80) {
      out.push_back(static_cast<char>(c.control));
      out.push_back(static_cast<char>((c.unpacked - 1) >> 8));
      out.push_back(static_cast<char>(c.unpacked - 1));
      out.append(c.unpacked, '\0');
      continue;
    }
    std::uint32_t u = c.unpacked - 1, p = c.packed - 1;
    out.push_back(static_cast<char>(c.control | (u >> 16)));
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u));
    out.push_back(static_cast<char>(p >> 8));
    out.push_back(static_cast<char>(p));
    if (c.control >= 0xC0) out.push_back(0x5d);
    out.append(c.packed, '\0');
  }
  out.push_back('\0');
  return out;
}

TEST(Lzma2Segments, CutsOnlyWhereAFreshDecoderCanStart) {
  constexpr std::uint32_t mib = 1 << 20;
  struct Case {
    std::string label;
    std::vector<Chunk> chunks;
    std::vector<std::uint64_t> unpacked_sizes;  // of the pieces; empty: refused
  };
  const Case cases[] = {
      {"three blocks", {{0xE0, mib, 100}, {0xE0, mib, 100}, {0xE0, mib, 100}}, {mib, mib, mib}},
      {"small blocks join",
       {{0xE0, 1000, 10}, {0xE0, mib, 100}, {0xE0, 1000, 10}},
       {1000 + mib, 1000}},
      {"no reset, no cut", {{0xE0, mib, 100}, {0xA0, mib, 100}, {0x80, mib, 100}}, {3 * mib}},
      {"stored reset, then new properties",
       {{0xE0, mib, 100}, {0x01, 60000}, {0xC0, mib, 100}},
       {mib, 60000 + mib}},
      // The LZMA chunk after the stored reset keeps the old properties: a fresh decoder
      // would have none.
      {"stored reset, old properties",
       {{0xE0, mib, 100}, {0x01, 60000}, {0xA0, mib, 100}},
       {2 * mib + 60000}},
      {"stored reset at the end", {{0xE0, mib, 100}, {0x01, 60000}, {0x02, 100}}, {mib, 60100}},
      {"bad control byte", {{0xE0, mib, 100}, {0x05, 100}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string stream = chunk_stream(c.chunks);
    std::uint64_t total = 0;
    for (const auto& ch : c.chunks) total += ch.unpacked;
    auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
      if (offset + n > stream.size()) return false;
      std::copy_n(stream.data() + offset, n, reinterpret_cast<char*>(out));
      return true;
    };
    auto segments = detail::lzma2_segments(read, stream.size(), total, 60000);
    if (c.unpacked_sizes.empty()) {
      EXPECT_FALSE(segments);
      continue;
    }
    ASSERT_TRUE(segments);
    std::vector<std::uint64_t> sizes;
    std::uint64_t packed_end = 0;
    for (const auto& s : *segments) {
      sizes.push_back(s.unpacked_size);
      EXPECT_EQ(s.packed_offset, packed_end);
      packed_end = s.packed_offset + s.packed_size;
    }
    EXPECT_EQ(sizes, c.unpacked_sizes);
    EXPECT_EQ(packed_end, stream.size() - 1);  // the end marker is no piece's
  }
  // A stream whose chunks promise more than the folder holds is no stream of ours.
  std::string stream = chunk_stream({{0xE0, mib, 100}});
  auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    if (offset + n > stream.size()) return false;
    std::copy_n(stream.data() + offset, n, reinterpret_cast<char*>(out));
    return true;
  };
  EXPECT_FALSE(detail::lzma2_segments(read, stream.size(), mib - 1, 0));
  EXPECT_FALSE(detail::lzma2_segments(read, stream.size(), mib + 1, 0));
}

}  // namespace
}  // namespace omra::archive

namespace omra::archive {
namespace {

TEST_F(SevenZipReaderTest, TheAbortFlagEndsTheDecodeThreadsSoon) {
  fs::path src = scratch / "src";
  fs::create_directories(src);
  for (int i = 0; i < 6; ++i)
    test::write_file(src / ("part" + std::to_string(i) + ".bin"), mixed_bytes(12 << 20, 40 + i));
  test::seven_zip_folder(src, archive_path, {"-m0=copy"});
  ASSERT_TRUE(layout_of(archive_path));

  ExtractOptions options;
  options.abort = runtime::AbortFlag();
  std::chrono::steady_clock::time_point aborted_at;
  std::jthread aborter([&] {
    // Once the first bytes are on disk the decode threads are at work.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (fs::file_size(dest / "part0.bin", ec) == 0 || ec) {
      if (std::chrono::steady_clock::now() > give_up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    aborted_at = std::chrono::steady_clock::now();
    options.abort->abort();
  });
  auto r = extract_archive(archive_path, dest, Format::seven_zip, options);
  auto ended_at = std::chrono::steady_clock::now();
  aborter.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExtractFailure::aborted);
  EXPECT_EQ(r.error(), aborted_text());
  EXPECT_LT(ended_at - aborted_at, std::chrono::milliseconds(100));
  // What was written stays, as after any failure.
  EXPECT_TRUE(fs::exists(dest / "part0.bin"));
}

}  // namespace
}  // namespace omra::archive
