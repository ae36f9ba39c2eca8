// The one rule for relative paths, in its use for names inside an archive: what a name may
// be joined under a destination as, and the reason a name is refused.
#include "text/path_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace omra::text {
namespace {

TEST(ArchiveEntryNames, AcceptsRelativeNamesAndNormalisesSeparators) {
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
    auto r = relative_path_parts(c.name, PathUse::archive_entry);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.parts) << c.name;
  }
}

TEST(ArchiveEntryNames, RefusesNamesThatLeaveTheDestination) {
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
    auto r = relative_path_parts(c.name, PathUse::archive_entry);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.reason) << c.name;
  }
}

// Names of a tar archive whose climbing entries are skipped, read as the platform's tar reader
// reads them: the root dropped, and ".." taken as the way back up while there is a folder.
TEST(TarEntryNames, DropTheRootAndResolveDotDotWhileItStaysInside) {
  struct Case {
    std::string name;
    std::vector<std::string> parts;  // empty reason: accepted with these
    std::string reason;
  };
  const Case cases[] = {
      {"/etc/passwd", {"etc", "passwd"}, ""},
      {"\\\\server\\x", {"server", "x"}, ""},
      {"C:\\x\\y", {"x", "y"}, ""},
      {"c:x", {"x"}, ""},
      {"/", {}, ""},
      {"mods/../inside.txt", {"inside.txt"}, ""},
      {"a/b/../../c", {"c"}, ""},
      {"a/./b/..", {"a"}, ""},
      {"", {}, "empty name"},
      {"..", {}, "`..` component"},
      {"/../x", {}, "`..` component"},
      {"a/../../x", {}, "`..` component"},
      {"a\\..\\..\\x", {}, "`..` component"},
      {"a/C:/x", {}, "':' in name"},
      {"a/nul/../b", {}, "reserved device name"},
      {"a\nb", {}, "control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = relative_path_parts(c.name, PathUse::tar_entry);
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.parts);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.reason);
    }
  }
}

// The same rule for paths from documents: the edges differ, the components do not.
TEST(RelativePathParts, DocumentPathsKeepTheirOwnRefusalsAtTheEdges) {
  struct Case {
    std::string value;
    PathUse use;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {"", PathUse::file, "empty path"},
      {"", PathUse::folder, ""},
      {"/x", PathUse::file, "absolute path"},
      {"C:x", PathUse::file, "drive letter or ':'"},
      {"a/", PathUse::file, "trailing separator"},
      {"a/", PathUse::folder, ""},
      {"a/", PathUse::archive_entry, ""},
      {"a/../b", PathUse::folder, "`..` component"},
      {"a/nul", PathUse::file, "reserved device name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto r = relative_path_parts(c.value, c.use);
    EXPECT_EQ(r ? std::string() : r.error(), c.reason);
    auto checked = check_relative_path(c.value, c.use == PathUse::folder);
    if (c.use != PathUse::archive_entry) EXPECT_EQ(checked.has_value(), c.reason.empty());
  }
}

}  // namespace
}  // namespace omra::text
