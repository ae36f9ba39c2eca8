/*
 * Checks save_profile and load_profile on real files. A save writes the record under a temporary
 * name and renames it over the old one, so a failure at any tested point leaves the earlier
 * profile whole. A load has three outcomes: an error, success without a profile when the file is
 * absent, or success with a record; that is why the tests check `loaded` and `*loaded` separately.
 * The remaining tests put folders, links, pipes and oversized files in the way, and let two
 * processes save while a third reads.
 */
#include "account/profile_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "account_test_env.hpp"
#include "support/system_text.hpp"
#ifndef _WIN32
#include "support/file_size_limit.hpp"
#include "support/forked_child.hpp"
#endif

namespace omra::account {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(ProfileFile, SavesThePrettyFormThroughATemporaryFileAndLoadsItBack) {
  TempDir temp;
  const auto path = temp.path() / "new" / "profile.json";
  // The order is username, uuid, pubkey_b64, server, registered_at, as the expected text below
  // shows. The short brace lists passed to save_profile in the later tests follow it.
  formats::Profile p{"abc", "u-1", "K=", "Aden", 1};
  ASSERT_TRUE(save_profile(path, p));
  // Compared byte for byte: two spaces of indent, the fields in record order, and no newline after
  // the closing brace.
  EXPECT_EQ(read_file(path),
            "{\n  \"username\": \"abc\",\n  \"uuid\": \"u-1\",\n  \"pubkey_b64\": \"K=\",\n"
            "  \"server\": \"Aden\",\n  \"registered_at\": 1\n}");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "new" / "profile.json.tmp"));
  auto loaded = load_profile(path);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->username, "abc");
  EXPECT_EQ((*loaded)->registered_at, 1);
}

TEST(ProfileFile, MissingFileOrFolderIsNoProfile) {
  TempDir temp;
  // The second path lacks its folder as well as its file. Both must count as absence: the outer
  // value is a success and the inner one is empty.
  for (const auto& path : {temp.path() / "profile.json", temp.path() / "no" / "profile.json"}) {
    auto loaded = load_profile(path);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
  }
}

TEST(ProfileFile, DamagedFilesFailWithTheirTexts) {
  TempDir temp;
  const auto path = temp.path() / "profile.json";
  // The column is where parsing stopped. In the first case that is the closing brace, character
  // 57, where it becomes certain that the field is missing; the empty file stops at column 0. The
  // byte 0xFF cannot occur in UTF-8, and that is reported as an io error ahead of any complaint
  // about the JSON.
  struct Case {
    std::string content;
    std::string text;
  } cases[] = {
      {R"({"username":"a","uuid":"u","pubkey_b64":"k","server":"s"})",
       "json: missing field `registered_at` at line 1 column 57"},
      {"{\"username\":\"a\xFF\"}", "io: stream did not contain valid UTF-8"},
      {"", "json: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    auto loaded = load_profile(path);
    ASSERT_FALSE(loaded) << c.content;
    EXPECT_EQ(loaded.error().display(), c.text);
  }
  // Keys the record does not know are skipped; the array form reads as well.
  write_file(
      path,
      R"({"extra":1,"username":"a","uuid":"u","pubkey_b64":"k","server":"s","registered_at":-5})");
  auto extra = load_profile(path);
  ASSERT_TRUE(extra && *extra);
  // The time is signed and not range-checked on loading, so a negative value survives.
  EXPECT_EQ((*extra)->registered_at, -5);
  // In the array form the position decides the field: the fourth element is the server and the
  // fifth the registration time.
  write_file(path, R"(["a","u","k","s",7])");
  auto array = load_profile(path);
  ASSERT_TRUE(array && *array);
  EXPECT_EQ((*array)->server, "s");
}

// A file size limit is how a full disk is played, and Windows has none.
#ifndef _WIN32
TEST(ProfileFile, AFailedWriteLeavesTheOldFile) {
  TempDir temp;
  const auto path = temp.path() / "profile.json";
  ASSERT_TRUE(save_profile(path, {"old", "u", "k", "s", 1}));
  const std::string before = read_file(path);
  std::expected<void, ProfileError> saved;
  {
    // The record needs far more than eight bytes, so the write breaks off part-way. The inner
    // block confines the limit to the save.
    test::FileSizeLimit limit(8);
    saved = save_profile(path, {"new", "u", "k", "s", 2});
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "io: File too large (os error 27)");
  // The old text survives because the broken write went to another file, and an incomplete one is
  // not renamed over the profile.
  EXPECT_EQ(read_file(path), before);
}
#endif

TEST(ProfileFile, AFailedWriteLeavesNoTemporaryFile) {
  TempDir temp;
  const auto path = temp.path() / "profile.json";
  // A folder with content in the file's place makes the final rename fail.
  std::filesystem::create_directories(path / "inside");
  auto saved = save_profile(path, {"new", "u", "k", "s", 2});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(),
            "io: " + test::system_text(EISDIR, test::windows_access_denied));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(temp.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // The lock file stays beside the profile; no temporary does.
  EXPECT_EQ(names, (std::vector<std::string>{"profile.json", "profile.json.lock"}));
}

TEST(ProfileFile, ALeftOverProfileJsonTmpIsOverwrittenAndAFolderOfThatNameFailsTheSave) {
  TempDir temp;
  const auto path = temp.path() / "profile.json";
  // Much longer than the new record, so if the old content were not cut off, a tail of '{' would
  // follow the JSON and the load below would fail.
  write_file(temp.path() / "profile.json.tmp", std::string(4000, '{'));
  ASSERT_TRUE(save_profile(path, {"new", "u", "k", "s", 2}));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "profile.json.tmp"));
  auto loaded = load_profile(path);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->username, "new");

  const std::string before = read_file(path);
  std::filesystem::create_directories(temp.path() / "profile.json.tmp" / "inside");
  // The folder blocks the temporary file, so the save has to stop before it touches the profile,
  // which must still hold the bytes read above.
  auto saved = save_profile(path, {"newer", "u", "k", "s", 3});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(),
            "io: " + test::system_text(EISDIR, test::windows_access_denied));
  EXPECT_EQ(read_file(path), before);
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "profile.json.tmp" / "inside"));
}

// Making links takes a privilege on Windows that a user's launcher does not have.
#ifndef _WIN32
TEST(ProfileFile, PlantedLinksAreReplacedNotFollowed) {
  TempDir temp;
  const auto path = temp.path() / "profile.json";
  const auto other = temp.path() / "other.json";
  write_file(other, "keep");
  // Both names point at the same outside file, so writing through either link would change it. A
  // rename replaces the link itself and leaves its target alone.
  std::filesystem::create_symlink(other, temp.path() / "profile.json.tmp");
  std::filesystem::create_symlink(other, path);
  ASSERT_TRUE(save_profile(path, {"new", "u", "k", "s", 2}));
  EXPECT_EQ(read_file(other), "keep");
  EXPECT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
  auto loaded = load_profile(path);
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->username, "new");
}
#endif

TEST(ProfileFile, ReadsOnlyRegularFilesOfBoundedSize) {
  TempDir temp;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* error;
  };
  // Five MiB of spaces, read in full, would end in a JSON error about a missing value. The io text
  // shows that the size bound stopped the load first.
  std::vector<Case> cases = {
      {"a folder", [](const auto& p) { std::filesystem::create_directories(p); },
       "io: Is a directory (os error 21)"},
      {"a file far larger than any record",
       [](const auto& p) { write_file(p, std::string(5 * 1024 * 1024, ' ')); },
       "io: File too large (os error 27)"},
  };
#ifndef _WIN32  // devices and named pipes as POSIX files
  // /dev/zero has no end, and the expected error is 22, not the 27 of the size bound: it is
  // refused for being a device and not after reading up to a limit.
  cases.push_back({"a link to an endless device",
                   [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
                   "io: Invalid argument (os error 22)"});
  // Opening a pipe for reading normally waits for a writer, and none comes here. The load has to
  // return its error instead of hanging.
  cases.push_back({"a pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
                   "io: Invalid argument (os error 22)"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = temp.path() / c.name;
    c.make(path);
    auto loaded = load_profile(path);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().display(), c.error);
  }
}

#ifndef _WIN32
// Two launchers (or the harness beside one) save at the same time, each in its own process,
// while a third reads: no save may fail because the other removed or replaced its temporary,
// and the reader only ever finds a whole profile.
TEST(ProfileFile, TwoProcessesSaveWhileAReaderAlwaysFindsAWholeProfile) {
  TempDir temp;
  const auto path = temp.path() / "profile.json";
  // Saved before the children start, so there is no moment at which the reader may rightly find
  // nothing; "no profile" therefore counts as a bad read.
  ASSERT_TRUE(save_profile(path, {"first", "u", "k", "s", 0}));
  constexpr int saves = 1000;
  auto writer = [&](const std::string& name) {
    // `name` is copied because the parameter ends with this call, while `path` outlives both
    // children and can stay a reference.
    return [&path, name] {
      for (int i = 0; i < saves; ++i) {
        auto saved = save_profile(path, {name, "u-" + std::to_string(i), "k", "s", i});
        if (!saved) {
          // The child's error text has to reach the parent through a file, since their memory is
          // separate.
          write_file(path.parent_path() / (name + ".error"), saved.error().display());
          return 1;
        }
      }
      return 0;
    };
  };
  test::ForkedChild a(writer("writer_a"));
  test::ForkedChild b(writer("writer_b"));
  ASSERT_TRUE(a.started() && b.started());

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int reads = 0;
  std::vector<std::string> bad_reads;
  // Reading goes on while either writer still runs. The deadline turns a hanging writer into a
  // failed test.
  while ((!a.poll() || !b.poll()) && std::chrono::steady_clock::now() < deadline) {
    auto loaded = load_profile(path);
    ++reads;
    if (!loaded) {
      bad_reads.push_back(loaded.error().display());
    } else if (!*loaded) {
      bad_reads.push_back("no profile");
    }
  }
  ASSERT_TRUE(a.poll() && b.poll()) << "the writers did not end within two minutes";
  for (const char* name : {"writer_a", "writer_b"}) {
    const auto error = path.parent_path() / (std::string(name) + ".error");
    EXPECT_FALSE(std::filesystem::exists(error)) << name << ": " << read_file(error);
  }
  EXPECT_EQ(*a.poll(), 0);
  EXPECT_EQ(*b.poll(), 0);
  EXPECT_GT(reads, 0);
  // The message is evaluated just when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(bad_reads.empty()) << bad_reads.size() << " of " << reads
                                 << " reads failed, the first: " << bad_reads.front();

  auto last = load_profile(path);
  ASSERT_TRUE(last && *last);
  // Both writers finish with i = 999, so whichever saved last, the uuid is "u-999". Which name won
  // is left open.
  EXPECT_EQ((*last)->uuid, "u-" + std::to_string(saves - 1));
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "profile.json.tmp"));
}
#endif

}  // namespace
}  // namespace omra::account
