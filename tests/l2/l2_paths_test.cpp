/*
 * Checks the rules that keep manifest paths inside the game folder, and the local names and
 * download addresses made from those paths. Most tests are tables: each row gives an input and the
 * exact result or refusal text. The single-path check comes first, then the check of a whole
 * manifest, which adds the field name and the quoted value to the same reasons. Digest comparison
 * is covered at the end.
 */
#include "l2/l2_paths.hpp"

#include <gtest/gtest.h>

namespace omra::l2 {
namespace {

namespace fs = std::filesystem;

TEST(CheckRelativePath, RefusesEveryPathThatCouldLeaveItsFolder) {
  struct Case {
    std::string value;
    // When true, the value names a folder: it may be empty or end in a separator, both of which
    // are refused for a file.
    bool folder;
    std::string reason;  // empty: accepted
  };
  // Both slashes separate names, so each rule is tried with either. Only a name that is exactly
  // ".." counts as the parent, so "..hidden" is accepted, while ".. " with a blank is refused for
  // its ending. Some rows break a rule in the middle of the path, as every part is checked. Device
  // names are refused in either letter case, and with an extension too.
  const Case cases[] = {
      {"l2.exe", false, ""},
      {"system/L2.ini", false, ""},
      {"system\\L2.ini", false, ""},
      {"..hidden/a..b", false, ""},
      {"./system/a", false, ""},
      {"", false, "empty path"},
      {"", true, ""},
      {"client/", true, ""},
      {"/etc/passwd", false, "absolute path"},
      {"\\Windows\\x", false, "absolute path"},
      {"C:/Windows/x", false, "drive letter or ':'"},
      {"c:x", false, "drive letter or ':'"},
      {"system/file:stream", false, "drive letter or ':'"},
      {"system/\x01name", false, "control character"},
      {"system/a\x7f", false, "control character"},
      {"line\nbreak", false, "control character"},
      {"system/", false, "trailing separator"},
      {"system\\", false, "trailing separator"},
      {"..", false, "`..` component"},
      {"../x", false, "`..` component"},
      {"a/../../x", false, "`..` component"},
      {"a\\..\\x", false, "`..` component"},
      {"a/..", false, "`..` component"},
      {"client/../..", true, "`..` component"},
      {"/client", true, "absolute path"},
      {".. /x", false, "name ending in '.' or ' '"},
      {"a./b", false, "name ending in '.' or ' '"},
      {"system/l2.exe ", false, "name ending in '.' or ' '"},
      {"client./", true, "name ending in '.' or ' '"},
      {"system/NUL.txt", false, "reserved device name"},
      {"lpt9", false, "reserved device name"},
      {"con/", true, "reserved device name"},
  };
  for (const auto& c : cases) {
    auto r = check_relative_path(c.value, c.folder);
    if (c.reason.empty()) {
      // The message is evaluated only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(r) << c.value << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error(), c.reason) << c.value;
    }
  }
}

TEST(CheckManifestPaths, NamesTheFieldAndTheValue) {
  // A manifest that passes as it stands, so the refusal in each row below comes from the one field
  // it changes.
  formats::L2Manifest base;
  base.exe = "system/l2.exe";
  base.files = {{"system/a.dat", "00", 1}, {"system/b.dat", "00", 1}};
  base.seed_files = {{"system/option.ini", "00", 1}};
  EXPECT_TRUE(check_manifest_paths(base));

  struct Case {
    std::function<void(formats::L2Manifest&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[](auto& m) { m.exe = "C:/x.exe"; },
       "unsafe path in exe: \"C:/x.exe\" (drive letter or ':')"},
      {[](auto& m) { m.files[1].path = "../x"; },
       "unsafe path in files[1].path: \"../x\" (`..` component)"},
      {[](auto& m) { m.files[0].path = ""; }, "unsafe path in files[0].path: \"\" (empty path)"},
      {[](auto& m) { m.seed_files[0].path = "system/"; },
       "unsafe path in seed_files[0].path: \"system/\" (trailing separator)"},
      {[](auto& m) { m.bundle.root_dir = "..\\up"; },
       "unsafe path in bundle.root_dir: \"..\\\\up\" (`..` component)"},
      {[](auto& m) { m.files[0].path = "a\tb"; },
       "unsafe path in files[0].path: \"a\\tb\" (control character)"},
      {[](auto& m) { m.exe = "system/prn.exe"; },
       "unsafe path in exe: \"system/prn.exe\" (reserved device name)"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps changes from adding up.
    auto m = base;
    c.change(m);
    auto r = check_manifest_paths(m);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(LocalNames, FollowTheManifestPaths) {
  EXPECT_EQ(local_path("/g", "system/L2.ini"), fs::path("/g/system/L2.ini"));
  EXPECT_EQ(local_path("/g", "system\\L2.ini"), fs::path("/g/system/L2.ini"));
  EXPECT_EQ(local_path("/g", "l2.exe"), fs::path("/g/l2.exe"));

  struct Case {
    fs::path target, partial;
  };
  // Only the last extension is replaced, so a.tar.gz gives a.tar.part. A leading dot does not
  // begin an extension, so .omra-version gets .part added. A name ending in a dot does not get a
  // second one.
  const Case cases[] = {
      {"/g/system/l2.exe", "/g/system/l2.part"}, {"/c/client-bundle.7z", "/c/client-bundle.part"},
      {"/g/README", "/g/README.part"},           {"/g/.omra-version", "/g/.omra-version.part"},
      {"/g/a.tar.gz", "/g/a.tar.part"},          {"/g/name.", "/g/name.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(partial_path(c.target), c.partial) << c.target;

  // All slashes at the end of the base become one, and a missing one is added. The blank in the
  // name is not escaped at this step.
  EXPECT_EQ(file_download_url("http://h/files//", "system/a b.dat"),
            "http://h/files/system/a b.dat");
  EXPECT_EQ(file_download_url("http://h/files", "x"), "http://h/files/x");
}

TEST(DigestsEqual, IgnoresLetterCaseOnly) {
  // Nothing but letter case is forgiven: a trailing blank counts as a difference, and an empty
  // digest does not match a real one.
  EXPECT_TRUE(digests_equal("abcdef01", "ABCDEF01"));
  EXPECT_FALSE(digests_equal("abcdef01", "abcdef01 "));
  EXPECT_FALSE(digests_equal("abcdef01", "abcdef02"));
  EXPECT_FALSE(digests_equal("", "00"));
}

}  // namespace
}  // namespace omra::l2
