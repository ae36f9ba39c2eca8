#include "platform/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_fixture.hpp"

namespace omra::platform {
namespace {

namespace fs = std::filesystem;

TEST(WriteFileAtomically, ReplacesWholeKeepsTheModeAndLeavesNothingOnFailure) {
  test::ScratchFolder dir{"omra-file-io"};
  const fs::path file = dir / "options.txt";
  ASSERT_TRUE(write_file_atomically(file, "first"));
  EXPECT_EQ(test::read_file(file), "first");
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(write_file_atomically(file, "second"));
  EXPECT_EQ(test::read_file(file), "second");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A folder in the file's place, and a missing folder: errors, and nothing is left behind.
  fs::create_directories(dir / "taken" / "inside");
  EXPECT_FALSE(write_file_atomically(dir / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  auto missing = write_file_atomically(dir / "none" / "f", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  std::size_t entries = 0;
  for (auto& e : fs::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // options.txt and the folder
}

}  // namespace
}  // namespace omra::platform
