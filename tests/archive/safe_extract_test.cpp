#include "archive/safe_extract.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "support/archive_fixture.hpp"
#include "support/text_bytes.hpp"
#include "text/utf8_path.hpp"

namespace omra::archive {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveKind;
using test::ScratchFolder;

class SafeExtractTest : public ::testing::Test {
 protected:
  // dest sits two levels down so that an escape by "../" would land inside `scratch`.
  void SetUp() override { fs::create_directories(dest.parent_path()); }

  std::vector<fs::path> everything_outside_dest() const {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(scratch.path())) {
      auto rel = fs::relative(e.path(), scratch.path());
      const std::string name = rel.generic_string();
      if (name == "archive.7z" || name == "box" || name == "box/dest") continue;
      if (name.rfind("box/dest/", 0) == 0) continue;
      out.push_back(rel);
    }
    return out;
  }

  // Everything under dest, sorted.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dest))
      out.push_back(fs::relative(e.path(), dest).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }

  ScratchFolder scratch{"omra-archive"};
  fs::path archive_path = scratch / "archive.7z";
  fs::path dest = scratch.path() / "box" / "dest";
};

TEST_F(SafeExtractTest, UnpacksA7zipMadeBy7zzByteForByte) {
  fs::path src = scratch / "src";
  fs::create_directories(src / text::path_from_utf8("system/Клиент"));
  fs::create_directories(src / "empty");
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  test::write_file(src / "l2.exe", "#!/bin/sh\n");
#ifndef _WIN32
  ::chmod((src / "l2.exe").c_str(), 0755);
#endif
  test::write_file(src / "system" / "big.dat", big);
  test::write_file(src / text::path_from_utf8("system/Клиент/имя.txt"), "привет");
  test::write_file(src / "zero.bin", "");
  test::seven_zip_folder(src, archive_path);

  auto r = extract_archive(archive_path, dest, Format::seven_zip);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files, 4u);
  EXPECT_EQ(test::read_file(dest / "system" / "big.dat"), big);
  EXPECT_EQ(test::read_file(dest / text::path_from_utf8("system/Клиент/имя.txt")), "привет");
  EXPECT_EQ(test::read_file(dest / "zero.bin"), "");
  EXPECT_TRUE(fs::is_directory(dest / "empty"));
#ifndef _WIN32  // Windows files have no mode bits
  EXPECT_EQ(test::mode_bits(dest / "l2.exe"), 0755u);
  EXPECT_EQ(test::mode_bits(dest / "zero.bin"), 0644u);
#endif
}

TEST_F(SafeExtractTest, UnpacksTarXzWithDotPrefixesAndDropsSpecialModeBits) {
  test::write_archive(archive_path, ArchiveKind::tar_xz,
                      {ArchiveEntry::folder("./"), ArchiveEntry::folder("./bin/"),
                       ArchiveEntry::file("./bin/java", "ELF", 04777),
                       ArchiveEntry::file("./lib/a.so", "so", 0666)});
  auto r = extract_archive(archive_path, dest, Format::tar_xz);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::read_file(dest / "bin" / "java"), "ELF");
  EXPECT_EQ(test::read_file(dest / "lib" / "a.so"), "so");
#ifndef _WIN32  // Windows files have no mode bits
  EXPECT_EQ(test::mode_bits(dest / "bin" / "java"), 0755u);
  EXPECT_EQ(test::mode_bits(dest / "lib" / "a.so"), 0644u);
#endif
}

TEST_F(SafeExtractTest, TheFirstRefusedEntryFailsTheWholeArchive) {
  struct Case {
    std::string label;
    ArchiveKind kind;
    ArchiveEntry bad;
    std::string error;
  };
  const Case cases[] = {
      {"absolute", ArchiveKind::tar, ArchiveEntry::file("/tmp/x-omra-abs", "x"),
       "refused archive entry `/tmp/x-omra-abs`: absolute name"},
      {"dot-dot slash", ArchiveKind::tar, ArchiveEntry::file("../escaped", "x"),
       "refused archive entry `../escaped`: `..` component"},
      // libarchive for Windows hands the name over with '/' in place of '\\'.
      {"dot-dot backslash", ArchiveKind::tar, ArchiveEntry::file("a\\..\\..\\escaped", "x"),
#ifdef _WIN32
       "refused archive entry `a/../../escaped`: `..` component"},
#else
       "refused archive entry `a\\..\\..\\escaped`: `..` component"},
#endif
      {"drive letter", ArchiveKind::tar, ArchiveEntry::file("C:escaped", "x"),
       "refused archive entry `C:escaped`: drive letter"},
      {"device name in 7z", ArchiveKind::seven_zip, ArchiveEntry::file("sub/AUX.dat", "x"),
       "refused archive entry `sub/AUX.dat`: reserved device name"},
      {"trailing dot", ArchiveKind::tar, ArchiveEntry::file("dir./x", "x"),
       "refused archive entry `dir./x`: name ending in '.' or ' '"},
      {"dot-dot in 7z", ArchiveKind::seven_zip, ArchiveEntry::file("../escaped", "x"),
       "refused archive entry `../escaped`: `..` component"},
      {"symlink", ArchiveKind::tar, ArchiveEntry::symlink("link", "../.."),
       "refused archive entry `link`: symbolic link"},
      {"symlink in 7z", ArchiveKind::seven_zip, ArchiveEntry::symlink("link", "/etc"),
       "refused archive entry `link`: symbolic link"},
      {"hard link", ArchiveKind::tar, ArchiveEntry::hardlink("hard", "good1"),
       "refused archive entry `hard`: hard link"},
      {"device", ArchiveKind::tar, ArchiveEntry::char_device("null"),
       "refused archive entry `null`: device or special file"},
      {"fifo", ArchiveKind::tar, ArchiveEntry::fifo("pipe"),
       "refused archive entry `pipe`: device or special file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    test::write_archive(
        archive_path, c.kind,
        {ArchiveEntry::file("good1", "1"), c.bad, ArchiveEntry::file("good2", "2")});
    // A plain tar passes the gzip reader: its filter is only offered.
    Format format = c.kind == ArchiveKind::seven_zip ? Format::seven_zip : Format::tar_gz;
    auto r = extract_archive(archive_path, dest, format);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(fs::exists(dest / "good1"));
    EXPECT_FALSE(fs::exists(dest / "good2"));
    EXPECT_TRUE(everything_outside_dest().empty());
    EXPECT_FALSE(fs::exists("/tmp/x-omra-abs"));
  }
}

TEST_F(SafeExtractTest, StopsAtTheByteLimitAndTakesBackOnlyWhatItCreated) {
  const std::string zeros(4 << 20, '\0');
  test::write_archive(archive_path, ArchiveKind::seven_zip,
                      {ArchiveEntry::folder("old/"), ArchiveEntry::file("old/new.bin", zeros),
                       ArchiveEntry::folder("deep/er/"), ArchiveEntry::file("deep/er/z.bin", zeros),
                       ArchiveEntry::file("last.txt", "end")});
  ASSERT_LT(fs::file_size(archive_path), 64u * 1024);
  const std::uint64_t total = 2 * zeros.size() + 3;

  struct Case {
    std::uint64_t limit;
    bool unpacks;
  };
  const Case cases[] = {{total, true}, {total - 1, false}, {zeros.size() - 1, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    fs::remove_all(dest);
    fs::create_directories(dest / "old");
    test::write_file(dest / "old" / "keep.txt", "mine");

    auto r = extract_archive(archive_path, dest, Format::seven_zip, {c.limit});
    if (c.unpacks) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->bytes, total);
      EXPECT_EQ(test::read_file(dest / "last.txt"), "end");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), limit_exceeded_text(c.limit));
    EXPECT_EQ(listing(), (std::vector<std::string>{"old", "old/keep.txt"}));
    EXPECT_EQ(test::read_file(dest / "old" / "keep.txt"), "mine");
  }
}

// Making links takes a privilege on Windows that a user's launcher does not have.
#ifndef _WIN32
TEST_F(SafeExtractTest, NeverWritesThroughALinkAlreadyInTheDestination) {
  fs::path outside = scratch / "outside";
  fs::create_directories(outside);
  fs::create_directories(dest);
  fs::create_directory_symlink(outside, dest / "sub");
  fs::create_symlink(outside / "victim", dest / "file");

  for (const auto& name : {std::string("sub/x"), std::string("file")}) {
    SCOPED_TRACE(name);
    test::write_archive(archive_path, ArchiveKind::tar, {ArchiveEntry::file(name, "x")});
    auto r = extract_archive(archive_path, dest, Format::tar_gz);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("box/dest/" + name.substr(0, name.find('/'))), std::string::npos)
        << r.error();
    EXPECT_TRUE(fs::is_empty(outside));
  }
}
#endif

TEST_F(SafeExtractTest, SkipsEntriesThatClimbOutWhenAskedAndStillRefusesTheRest) {
  ExtractOptions skip;
  skip.skip_parent_entries = true;
  for (ArchiveKind kind : {ArchiveKind::tar_xz, ArchiveKind::tar_gz}) {
    SCOPED_TRACE(static_cast<int>(kind));
    fs::remove_all(dest);
    test::write_archive(
        archive_path, kind,
        {ArchiveEntry::file("good1", "1"), ArchiveEntry::file("../escaped", "x"),
         ArchiveEntry::folder("../up/"), ArchiveEntry::file("a/../../deep", "x"),
         ArchiveEntry::symlink("../link", "good1"), ArchiveEntry::file("sub/good2", "2"),
         // Read as text these stay inside: the root is dropped, a ".." takes back a folder.
         ArchiveEntry::file("/abs/one.txt", "abs"), ArchiveEntry::file("//two.txt", "two"),
         ArchiveEntry::file("C:\\drive\\three.txt", "three"),
         ArchiveEntry::file("mods/../inside.txt", "in"),
         ArchiveEntry::file("a/b/./../../c/d.txt", "d")});
    auto r = extract_archive(archive_path, dest,
                             kind == ArchiveKind::tar_xz ? Format::tar_xz : Format::tar_gz, skip);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->files, 7u);
    EXPECT_EQ(r->skipped, 4u);
    EXPECT_EQ(test::read_file(dest / "sub" / "good2"), "2");
    EXPECT_EQ(test::read_file(dest / "abs" / "one.txt"), "abs");
    EXPECT_EQ(test::read_file(dest / "two.txt"), "two");
    EXPECT_EQ(test::read_file(dest / "drive" / "three.txt"), "three");
    EXPECT_EQ(test::read_file(dest / "inside.txt"), "in");
    EXPECT_EQ(test::read_file(dest / "c" / "d.txt"), "d");
    // Only the folders the names end in are made, not those a ".." took back.
    EXPECT_FALSE(fs::exists(dest / "a"));
    EXPECT_FALSE(fs::exists(dest / "mods"));
    EXPECT_TRUE(everything_outside_dest().empty());
  }

  // Every other refusal stays, and the 7z path knows no such switch.
  struct Case {
    ArchiveKind kind;
    ArchiveEntry bad;
    std::string error;
  };
  const Case cases[] = {
      {ArchiveKind::tar, ArchiveEntry::symlink("link", "good1"),
       "refused archive entry `link`: symbolic link"},
      {ArchiveKind::tar, ArchiveEntry::hardlink("hard", "good1"),
       "refused archive entry `hard`: hard link"},
      {ArchiveKind::tar, ArchiveEntry::file("nul", "x"),
       "refused archive entry `nul`: reserved device name"},
      {ArchiveKind::tar, ArchiveEntry::file("a/AUX/../b", "x"),
       "refused archive entry `a/AUX/../b`: reserved device name"},
      {ArchiveKind::tar, ArchiveEntry::file("a/b:c", "x"),
       "refused archive entry `a/b:c`: ':' in name"},
      {ArchiveKind::seven_zip, ArchiveEntry::file("../escaped", "x"),
       "refused archive entry `../escaped`: `..` component"},
      {ArchiveKind::seven_zip, ArchiveEntry::file("/tmp/x-omra-abs", "x"),
       "refused archive entry `/tmp/x-omra-abs`: absolute name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove_all(dest);
    test::write_archive(archive_path, c.kind, {ArchiveEntry::file("good1", "1"), c.bad});
    auto r = extract_archive(archive_path, dest,
                             c.kind == ArchiveKind::seven_zip ? Format::seven_zip : Format::tar_gz,
                             skip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists("/tmp/x-omra-abs"));
  }
}

TEST_F(SafeExtractTest, ATarXzIsReadOnlyThroughItsXzStream) {
  // A plain tar, a gzip one and no archive at all each fail at the first read, nothing written.
  fs::path plain = scratch / "plain.tar";
  test::write_archive(plain, ArchiveKind::tar, {ArchiveEntry::file("a.txt", "a")});
  fs::path gzip = scratch / "a.tar.gz";
  test::write_archive(gzip, ArchiveKind::tar_gz, {ArchiveEntry::file("a.txt", "a")});
  fs::path text = scratch / "page.html";
  test::write_file(text, "<html>not here</html>");
  for (const fs::path& p : {plain, gzip, text}) {
    SCOPED_TRACE(p.filename().string());
    fs::remove_all(dest);
    auto r = extract_archive(p, dest, Format::tar_xz);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Lzma library error: format not recognized");
    EXPECT_EQ(r.error().kind, ExtractFailure::damaged);
    EXPECT_TRUE(fs::is_empty(dest));
  }
  // xz around something that is no tar fails at its first header.
  fs::path no_tar = scratch / "no-tar.xz";
  const std::string plain_bytes(4096, 'q');
  std::string packed(8192, '\0');
  std::size_t packed_size = 0;
  ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const uint8_t*>(plain_bytes.data()),
                                    plain_bytes.size(), reinterpret_cast<uint8_t*>(packed.data()),
                                    &packed_size, packed.size()),
            LZMA_OK);
  test::write_file(no_tar, packed.substr(0, packed_size));
  auto r = extract_archive(no_tar, dest, Format::tar_xz);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExtractFailure::damaged) << r.error();
}

TEST_F(SafeExtractTest, ReadsOneXzStreamAndNothingAfterIt) {
  test::write_archive(
      archive_path, ArchiveKind::tar_xz,
      {ArchiveEntry::file("a.txt", "first"), ArchiveEntry::file("b.txt", "second")});
  const std::string stream = test::read_file(archive_path);
  fs::path second = scratch / "second.tar.xz";
  test::write_archive(second, ArchiveKind::tar_xz, {ArchiveEntry::file("c.txt", "third")});

  struct Case {
    std::string label;
    std::string after;
  };
  const Case cases[] = {
      {"garbage", std::string("trailing bytes that are not xz\0\x01\xff", 33)},
      {"zero padding", std::string(4096, '\0')},
      {"a second stream", test::read_file(second)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    test::write_file(archive_path, stream + c.after);
    auto r = extract_archive(archive_path, dest, Format::tar_xz);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->files, 2u);
    EXPECT_EQ(test::read_file(dest / "b.txt"), "second");
    EXPECT_FALSE(fs::exists(dest / "c.txt"));
  }

  // Damage inside the stream still fails, with the decoder's text.
  std::string damaged = stream;
  for (std::size_t i = 40; i < 80 && i < damaged.size(); ++i) damaged[i] = '\x55';
  test::write_file(archive_path, damaged);
  auto bad = extract_archive(archive_path, dest, Format::tar_xz);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text.find("Lzma library error"), std::string::npos) << bad.error();

  test::write_file(archive_path, stream.substr(0, stream.size() / 2));
  auto cut = extract_archive(archive_path, dest, Format::tar_xz);
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().text.empty());
}

TEST_F(SafeExtractTest, AnAbortBeforeTheCallWritesNothing) {
  test::write_archive(archive_path, ArchiveKind::tar_xz,
                      {ArchiveEntry::file("a.txt", "a"), ArchiveEntry::file("c.txt", "c")});
  ExtractOptions options;
  options.abort = runtime::AbortFlag();
  options.abort->abort();
  auto r = extract_archive(archive_path, dest, Format::tar_xz, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExtractFailure::aborted);
  EXPECT_EQ(r.error(), aborted_text());
  EXPECT_FALSE(fs::exists(dest / "a.txt"));
}

#ifndef _WIN32
// The archive arrives through a pipe that the test feeds: the reader waits half way through
// big.bin's content until the flag is up, and the next piece it reads ends the call, however
// much more the pipe would give.
TEST_F(SafeExtractTest, AnAbortWhileAFileIsWrittenEndsTheCallAtTheNextPiece) {
  const std::string big = test::noise_bytes(3 << 20);
  const fs::path packed = scratch / "archive.tar.gz";
  test::write_archive(packed, ArchiveKind::tar_gz,
                      {ArchiveEntry::file("a.txt", "a"), ArchiveEntry::file("big.bin", big),
                       ArchiveEntry::file("c.txt", "c")});
  const std::string bytes = test::read_file(packed);
  const fs::path pipe = scratch / "archive.pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  ExtractOptions options;
  options.abort = runtime::AbortFlag();
  // A write after the reader has closed its end fails instead of ending the test program.
  const auto previous_handler = std::signal(SIGPIPE, SIG_IGN);
  std::thread feeder([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY);
    if (fd < 0) return;
    auto feed = [fd](std::string_view part) {
      while (!part.empty()) {
        const ssize_t n = ::write(fd, part.data(), part.size());
        if (n <= 0) return;
        part.remove_prefix(static_cast<std::size_t>(n));
      }
    };
    feed(std::string_view(bytes).substr(0, bytes.size() / 2));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while ((fs::file_size(dest / "big.bin", ec) == 0 || ec) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    options.abort->abort();
    // The rest, until the reader has stopped and closed its end.
    feed(std::string_view(bytes).substr(bytes.size() / 2));
    ::close(fd);
  });
  auto r = extract_archive(pipe, dest, Format::tar_gz, options);
  feeder.join();
  std::signal(SIGPIPE, previous_handler);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExtractFailure::aborted);
  EXPECT_EQ(r.error(), aborted_text());
  EXPECT_EQ(test::read_file(dest / "a.txt"), "a");
  ASSERT_TRUE(fs::exists(dest / "big.bin"));
  EXPECT_LT(fs::file_size(dest / "big.bin"), big.size());
  EXPECT_FALSE(fs::exists(dest / "c.txt"));
}
#endif

#ifndef _WIN32
TEST_F(SafeExtractTest, KeepsLinksThatStayInsideAndRefusesTheOthers) {
  ExtractOptions keep;
  keep.keep_inner_links = true;
  fs::path outside = scratch / "outside";
  fs::create_directories(outside);

  // A runtime's shape: links to files and folders, sideways and up, made before their targets.
  test::write_archive(
      archive_path, ArchiveKind::tar_gz,
      {ArchiveEntry::symlink("bin/java", "../lib/jvm/java"),
       ArchiveEntry::symlink("legal/base/LICENSE", "../../LICENSE"),
       ArchiveEntry::symlink("current", "lib"), ArchiveEntry::symlink("self", "."),
       ArchiveEntry::file("lib/jvm/java", "#!java", 0755), ArchiveEntry::file("LICENSE", "terms")});
  auto r = extract_archive(archive_path, dest, Format::tar_gz, keep);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->links, 4u);
  EXPECT_EQ(r->files, 2u);
  EXPECT_TRUE(fs::is_symlink(dest / "bin" / "java"));
  EXPECT_EQ(test::read_file(dest / "bin" / "java"), "#!java");
  EXPECT_EQ(test::read_file(dest / "legal" / "base" / "LICENSE"), "terms");
  EXPECT_EQ(test::read_file(dest / "current" / "jvm" / "java"), "#!java");
  // Unpacking again replaces the links in place.
  auto again = extract_archive(archive_path, dest, Format::tar_gz, keep);
  ASSERT_TRUE(again) << again.error();

  struct Case {
    std::string label;
    std::vector<ArchiveEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"absolute", {ArchiveEntry::symlink("etc", "/etc")}, "`etc`: symbolic link"},
      {"climbs out", {ArchiveEntry::symlink("a/out", "../../outside")}, "`a/out`: symbolic link"},
      {"climbs out after going down",
       {ArchiveEntry::symlink("out", "a/../../outside")},
       "`out`: symbolic link"},
      {"backslash", {ArchiveEntry::symlink("out", "..\\outside")}, "`out`: symbolic link"},
      {"through a link of the archive",
       {ArchiveEntry::symlink("z/out", "up/../../outside"), ArchiveEntry::symlink("z/up", "..")},
       "`z/out`: symbolic link"},
      // The game client's file system takes "l" for "L", and "л" for "Л".
      {"through a link of the archive named in another case",
       {ArchiveEntry::symlink("a/L", ".."), ArchiveEntry::symlink("a/x", "l/../..")},
       "`a/x`: symbolic link"},
      {"through a link of the archive named in another case, not in ASCII",
       {ArchiveEntry::symlink("a/\xD0\x9B", ".."), ArchiveEntry::symlink("a/x", "\xD0\xBB/../..")},
       "`a/x`: symbolic link"},
      {"through a link already there",
       {ArchiveEntry::symlink("out", "old/../outside")},
       "`out`: symbolic link"},
      {"a file under a link's name",
       {ArchiveEntry::symlink("d", "lib"), ArchiveEntry::file("d/x", "x")},
       "cannot create link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    fs::create_directories(dest / "lib");
    fs::create_directory_symlink(outside / ".", dest / "old");
    test::write_archive(archive_path, ArchiveKind::tar_xz, c.entries);
    auto failed = extract_archive(archive_path, dest, Format::tar_xz, keep);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text.find(c.error), std::string::npos) << failed.error();
    EXPECT_TRUE(fs::is_empty(outside));
  }
}
#endif

TEST_F(SafeExtractTest, ReportsTheReadersTextForADamagedArchive) {
  fs::path src = scratch / "src";
  fs::create_directories(src);
  test::write_file(src / "a.txt", std::string(100000, 'a'));
  test::seven_zip_folder(src, archive_path);
  std::string bytes = test::read_file(archive_path);
  test::write_file(archive_path, bytes.substr(0, bytes.size() / 2));

  auto r = extract_archive(archive_path, dest, Format::seven_zip);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_EQ(r.error().kind, ExtractFailure::damaged);

  auto missing = extract_archive(scratch / "none.7z", dest, Format::seven_zip);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text.find("none.7z"), std::string::npos) << missing.error();
  EXPECT_EQ(missing.error().kind, ExtractFailure::open);
}

// A caller tells a full disk from a damaged archive by the kind, whichever reader failed.
TEST_F(SafeExtractTest, FailuresKeepTheirKindOnBothReaders) {
  struct Case {
    std::string label;
    ArchiveKind kind;
    Format format;
    std::vector<ArchiveEntry> entries;
    bool block_dest;  // a file where a folder of the archive must go
    std::optional<std::uint64_t> limit;
    ExtractFailure failure;
  };
  const std::vector<Case> cases = {
      {"refused, 7z",
       ArchiveKind::seven_zip,
       Format::seven_zip,
       {ArchiveEntry::file("../x", "x")},
       false,
       std::nullopt,
       ExtractFailure::refused_entry},
      {"refused, tar",
       ArchiveKind::tar_xz,
       Format::tar_xz,
       {ArchiveEntry::file("../x", "x")},
       false,
       std::nullopt,
       ExtractFailure::refused_entry},
      {"over the limit, 7z",
       ArchiveKind::seven_zip,
       Format::seven_zip,
       {ArchiveEntry::file("a", "12345")},
       false,
       4,
       ExtractFailure::over_limit},
      {"over the limit, tar",
       ArchiveKind::tar_xz,
       Format::tar_xz,
       {ArchiveEntry::file("a", "12345")},
       false,
       4,
       ExtractFailure::over_limit},
      {"cannot write, 7z",
       ArchiveKind::seven_zip,
       Format::seven_zip,
       {ArchiveEntry::file("sub/a", "1")},
       true,
       std::nullopt,
       ExtractFailure::write},
      {"cannot write, tar",
       ArchiveKind::tar_xz,
       Format::tar_xz,
       {ArchiveEntry::file("sub/a", "1")},
       true,
       std::nullopt,
       ExtractFailure::write},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest);
    fs::create_directories(dest);
    if (c.block_dest) test::write_file(dest / "sub", "in the way");
    test::write_archive(archive_path, c.kind, c.entries);
    ExtractOptions options;
    options.max_bytes = c.limit;
    auto r = extract_archive(archive_path, dest, c.format, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.failure) << r.error();
  }
}

// An archive that names one file twice: the file ends as the later entry's content every
// time, on every shape the general reader takes, with or without limits (a limit makes the
// reader create files exclusively, so the second entry takes the other road).
TEST_F(SafeExtractTest, AFileNamedTwiceEndsAsItsLastEntryEveryTime) {
  struct Case {
    const char* label;
    ArchiveKind kind;
    Format format;
  };
  const Case cases[] = {
      {"tar.gz", ArchiveKind::tar_gz, Format::tar_gz},
      {"tar.xz", ArchiveKind::tar_xz, Format::tar_xz},
      {"7z read by libarchive", ArchiveKind::seven_zip_ppmd, Format::seven_zip},
  };
  const std::vector<ArchiveEntry> twice = {
      ArchiveEntry::file("dir/same.txt", std::string(100, 'A')),
      ArchiveEntry::file("other.txt", "o"),
      ArchiveEntry::file("dir/same.txt", std::string(10, 'B'))};
  for (const auto& c : cases) {
    test::write_archive(archive_path, c.kind, twice);
    for (bool bounded : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (bounded ? ", bounded" : ""));
      const ExtractOptions options =
          bounded ? bounded_options(std::nullopt, {1 << 20, 100}) : ExtractOptions{};
      for (int run = 0; run < 100; ++run) {
        fs::remove_all(dest);
        auto r = extract_archive(archive_path, dest, c.format, options);
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(test::read_file(dest / "dir" / "same.txt"), std::string(10, 'B'))
            << "run " << run;
      }
    }
  }
}

// Past the entry limit the unpacking fails with the limit in its text and takes back what it
// made, keeping what was there before; an archive of exactly that many entries passes.
// Folders count as entries, and so does an entry skipped for climbing out.
TEST_F(SafeExtractTest, StopsAtTheEntryLimitAndTakesBackWhatItMade) {
  const std::vector<ArchiveEntry> plain = {
      ArchiveEntry::folder("a/"), ArchiveEntry::file("a/1", "1"), ArchiveEntry::file("a/2", "2"),
      ArchiveEntry::file("b/3", "3"), ArchiveEntry::file("old/4", "4")};
  std::vector<ArchiveEntry> with_skipped = plain;
  with_skipped.insert(with_skipped.begin() + 2, ArchiveEntry::file("../out", "x"));
  struct Case {
    const char* label;
    ArchiveKind kind;
    Format format;
    std::vector<ArchiveEntry> entries;
    bool from_memory = false;
  };
  const std::vector<Case> cases = {
      {"tar.xz", ArchiveKind::tar_xz, Format::tar_xz, with_skipped},
      {"tar.xz in memory", ArchiveKind::tar_xz, Format::tar_xz, with_skipped, true},
      {"tar.gz", ArchiveKind::tar_gz, Format::tar_gz, with_skipped},
      {"7z read by libarchive", ArchiveKind::seven_zip_ppmd, Format::seven_zip, plain},
  };
  for (const auto& c : cases) {
    test::write_archive(archive_path, c.kind, c.entries);
    const std::string bytes = test::read_file(archive_path);
    for (std::uint64_t limit :
         {std::uint64_t{c.entries.size()}, std::uint64_t{c.entries.size() - 1}, std::uint64_t{1}}) {
      SCOPED_TRACE(std::string(c.label) + ", limit " + std::to_string(limit));
      fs::remove_all(dest);
      fs::create_directories(dest / "old");
      test::write_file(dest / "old" / "keep.txt", "mine");
      ExtractOptions options;
      options.max_entries = limit;
      options.skip_parent_entries = true;
      auto r = c.from_memory ? extract_tar_xz_bytes(bytes, dest, options)
                             : extract_archive(archive_path, dest, c.format, options);
      if (limit == c.entries.size()) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::read_file(dest / "old" / "4"), "4");
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), entry_limit_text(limit));
      EXPECT_EQ(r.error().kind, ExtractFailure::over_limit);
      EXPECT_EQ(listing(), (std::vector<std::string>{"old", "old/keep.txt"}));
    }
  }
}

// A declared size is held within the kind's own byte bound, and the failure says which of the
// two was passed, on our own 7z reader and on the general reader alike.
TEST_F(SafeExtractTest, TheDeclaredSizeIsHeldWithinTheKindsBound) {
  struct Case {
    std::optional<std::uint64_t> declared;
    std::uint64_t bound;
    std::string error;  // empty: unpacks
  };
  const Case cases[] = {
      {std::nullopt, 4, bound_exceeded_text(4)},
      {0, 4, bound_exceeded_text(4)},
      {3, 4, limit_exceeded_text(3)},
      {100, 4, bound_exceeded_text(4)},
      {5, 100, ""},
      {std::nullopt, 5, ""},
  };
  const std::pair<ArchiveKind, Format> shapes[] = {{ArchiveKind::seven_zip, Format::seven_zip},
                                                   {ArchiveKind::tar_xz, Format::tar_xz}};
  for (const auto& [kind, format] : shapes) {
    test::write_archive(archive_path, kind, {ArchiveEntry::file("a", "12345")});
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.declared.value_or(0)) + " within " + std::to_string(c.bound));
      fs::remove_all(dest);
      auto r =
          extract_archive(archive_path, dest, format, bounded_options(c.declared, {c.bound, 10}));
      if (c.error.empty()) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(test::read_file(dest / "a"), "12345");
        continue;
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(fs::exists(dest / "a"));
    }
  }
}

TEST_F(SafeExtractTest, UnpacksATarXzHeldInMemoryAsItWouldTheFile) {
  test::write_archive(archive_path, ArchiveKind::tar_xz,
                      {ArchiveEntry::folder("bin/"), ArchiveEntry::file("bin/run", "#!", 0755),
                       ArchiveEntry::file("data/big.bin", std::string(3 << 20, 'z'))});
  const std::string bytes = test::read_file(archive_path);
  auto r = extract_tar_xz_bytes(bytes, dest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->files, 2u);
  EXPECT_EQ(test::read_file(dest / "bin" / "run"), "#!");
  EXPECT_EQ(test::read_file(dest / "data" / "big.bin"), std::string(3 << 20, 'z'));

  struct Case {
    const char* label;
    std::string bytes;
  };
  const Case broken[] = {{"cut off", bytes.substr(0, bytes.size() / 2)},
                         {"not xz", "<html>moved</html>"},
                         {"empty", ""}};
  for (const auto& c : broken) {
    SCOPED_TRACE(c.label);
    auto failed = extract_tar_xz_bytes(c.bytes, scratch / "other");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ExtractFailure::damaged) << failed.error();
  }
}

}  // namespace
}  // namespace omra::archive
