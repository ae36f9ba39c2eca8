#include "archive/safe_extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/archive_fixture.hpp"
#include "text/utf8_path.hpp"

namespace omra::archive {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveKind;
using test::ScratchFolder;

TEST(CheckEntryName, AcceptsRelativeNamesAndNormalisesSeparators) {
  struct Case {
    std::string name;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"a", {"a"}},
      {"a/b/c.txt", {"a", "b", "c.txt"}},
      {"a\\b", {"a", "b"}},
      {"./a/", {"a"}},
      {"a//b/./c", {"a", "b", "c"}},
      {"./", {}},
      {"..a/a..b", {"..a", "a..b"}},
      {"Клиент/файл.dat", {"Клиент", "файл.dat"}},
  };
  for (const auto& c : cases) {
    auto r = check_entry_name(c.name);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.parts) << c.name;
  }
}

TEST(CheckEntryName, RefusesNamesThatLeaveTheDestination) {
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {"", "empty name"},
      {"/etc/passwd", "absolute name"},
      {"\\windows\\x", "absolute name"},
      {"C:x", "drive letter"},
      {"c:\\x", "drive letter"},
      {"a/C:/x", "':' in name"},
      {"file.txt:stream", "':' in name"},
      {"..", "`..` component"},
      {"../x", "`..` component"},
      {"a/../../x", "`..` component"},
      {"a\\..\\..\\x", "`..` component"},
      {"a/..", "`..` component"},
      {"a\x01"
       "b",
       "control character"},
      {"a\nb", "control character"},
      {".. /x", "name ending in '.' or ' '"},
      {"a./b", "name ending in '.' or ' '"},
      {"a/b ", "name ending in '.' or ' '"},
      {"...", "name ending in '.' or ' '"},
      {"system/nul.txt", "reserved device name"},
      {"Com1/x", "reserved device name"},
  };
  for (const auto& c : cases) {
    auto r = check_entry_name(c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.reason) << c.name;
  }
}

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
  struct stat st {};
  ASSERT_EQ(::stat((dest / "l2.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((dest / "zero.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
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
  struct stat st {};
  ASSERT_EQ(::stat((dest / "bin" / "java").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((dest / "lib" / "a.so").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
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
    // A plain tar passes the tar readers too: a compression filter is only offered.
    Format format = c.kind == ArchiveKind::seven_zip ? Format::seven_zip : Format::tar_xz;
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

  auto listing = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dest))
      out.push_back(fs::relative(e.path(), dest).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  };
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
    EXPECT_NE(r.error().find("box/dest/" + name.substr(0, name.find('/'))), std::string::npos)
        << r.error();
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
  EXPECT_FALSE(r.error().empty());

  auto missing = extract_archive(scratch / "none.7z", dest, Format::seven_zip);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("none.7z"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace omra::archive
