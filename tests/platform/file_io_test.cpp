/*
 * Checks reading, writing and moving of files on a POSIX system through results that carry an
 * errno value. Each test works in its own emptied folder, and writes are judged by content, by
 * mode and by what else is left in that folder. The write and read calls also serve as helpers in
 * the replace test, so a fault in them shows up there as well.
 */
#include "platform/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace omra::platform {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("omra-file-io-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Sorted because directory iteration has no defined order. Comparing the whole list also catches
  // temporary files that a write left behind.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

// A mask of 0077 would cut a requested 0644 down to 0600 if the mode were only passed to open, so
// it has to be set independently of the mask. The mask belongs to the whole process and is put
// back before the checks.
TEST_F(FileIo, WritesWithExactlyTheModeAskedForWhateverTheMask) {
  const mode_t old_mask = ::umask(0077);
  ASSERT_TRUE(write_file_atomically(dir_ / "a", "one", 0644));
  ::umask(0);
  ASSERT_TRUE(write_file_atomically(dir_ / "b", "two", 0600));
  ::umask(old_mask);
  EXPECT_EQ(fs::status(dir_ / "a").permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status(dir_ / "b").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(*read_small_file(dir_ / "a"), "one");
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(FileIo, ConcurrentWritersNeverMixTheirBytes) {
  const std::string long_text(100000, 'L');
  const std::string short_text = "short";
  {
    // The jthreads join at the end of this scope, so the file is read only after the last write.
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i)
      writers.emplace_back([&, i] {
        // 160 writes in all go to one name. An ASSERT that fails here leaves only its own thread's
        // lambda, not the test.
        for (int n = 0; n < 20; ++n)
          ASSERT_TRUE(write_file_atomically(dir_ / "f", i % 2 ? long_text : short_text));
      });
  }
  // The limit is raised to 1,048,576 bytes to leave room for the 100,000-byte text.
  auto text = read_small_file(dir_ / "f", 1 << 20);
  ASSERT_TRUE(text);
  // Either text may win, depending on which write lands last; a mixture or a cut-off text may not.
  EXPECT_TRUE(*text == long_text || *text == short_text);
  EXPECT_EQ(names(), std::vector<std::string>{"f"});
}

TEST_F(FileIo, ReadsRefuseWhatIsNotASmallRegularFile) {
  std::ofstream(dir_ / "big") << std::string(100, 'x');
  // A plain blocking open for reading would wait for a writer that never comes, so the refusal
  // must not depend on one.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero");
  fs::create_symlink(dir_ / "big", dir_ / "link");
  // The limit is inclusive: 100 bytes read at 100 and give EFBIG at 99. Links are followed, as
  // "link" shows, so "zero" is refused for the device behind it and not for being a link.
  struct Case {
    const char* name;
    std::size_t limit;
    int error;  // 0: reads
  } cases[] = {
      {"big", 100, 0},       {"link", 100, 0},      {"big", 99, EFBIG},
      {"pipe", 100, EINVAL}, {"zero", 100, EINVAL}, {"missing", 100, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_small_file(dir_ / c.name, c.limit);
    if (c.error == 0) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->size(), 100u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().value(), c.error);
    }
  }
}

TEST_F(FileIo, ReplaceMovesFilesAndFoldersAndFailsWithoutTouchingEither) {
  struct Case {
    const char* name;
    bool source_is_folder;
    const char* target;  // "": free; "file": a file with "old"; "full folder": a folder with a file
    int error;           // 0: moved
  } cases[] = {
      {"file onto a file", false, "file", 0},
      {"file onto a free name", false, "", 0},
      {"folder onto a free name", true, "", 0},
      {"file onto a folder that holds files", false, "full folder", EISDIR},
      {"folder onto a folder that holds files", true, "full folder", ENOTEMPTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty folder, as the one before leaves its "to" behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path from = dir_ / "from";
    const fs::path to = dir_ / "to";
    if (c.source_is_folder) {
      fs::create_directory(from);
      ASSERT_TRUE(write_file_atomically(from / "inner", "new"));
    } else {
      ASSERT_TRUE(write_file_atomically(from, "new"));
    }
    // The string_view makes this compare the text; two const char pointers would compare
    // addresses.
    if (std::string_view(c.target) == "file") ASSERT_TRUE(write_file_atomically(to, "old"));
    if (std::string_view(c.target) == "full folder") {
      fs::create_directory(to);
      ASSERT_TRUE(write_file_atomically(to / "kept", "old"));
    }
    auto moved = replace_file(from, to);
    if (c.error != 0) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().value(), c.error);
      EXPECT_TRUE(fs::exists(from));
      // Both failing cases use the full folder, so "kept" exists whenever this line is reached.
      EXPECT_EQ(*read_small_file(to / "kept"), "old");
      continue;
    }
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_FALSE(fs::exists(from));
    // A moved folder brings its content along, so the new text is then found at to/inner.
    EXPECT_EQ(*read_small_file(c.source_is_folder ? to / "inner" : to), "new");
  }
  auto missing = replace_file(dir_ / "missing", dir_ / "to");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().value(), ENOENT);
}

}  // namespace
}  // namespace omra::platform
