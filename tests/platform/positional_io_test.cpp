// Positional reads and writes and file identities, the same on both systems: what lets
// several threads fill one file at once and tell a file from its replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.hpp"
#include "test_folder_fixture.hpp"

namespace omra::platform {
namespace {

namespace fs = std::filesystem;

// Adds whole-file helpers to the folder fixture. Both open in binary mode, so that Windows does
// not translate line breaks and shift the offsets under test.
class PositionalIo : public TestFolderFixture {
 protected:
  PositionalIo() : TestFolderFixture("omra-positional-") {}
  void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(PositionalIo, ThreadsWritingTheirOwnPlacesFillOneFileAndLeaveItsPosition) {
  const fs::path path = dir_ / "f";
  // The file gets its full 560000 bytes first, as the writers open it without creating it. A place
  // that no thread filled would still show dots.
  write(path, std::string(8 * 70000, '.'));
  constexpr int threads = 8;
  {
    // A `jthread` joins when destroyed, so the closing brace waits for all writers before the file
    // is read.
    std::vector<std::jthread> writers;
    for (int i = 0; i < threads; ++i)
      writers.emplace_back([&, i] {
        // Each thread opens the file for itself. An ASSERT here leaves only the lambda, and the
        // comparison of the whole file still follows.
        auto fd = open_existing_for_writing(path);
        ASSERT_TRUE(fd) << fd.error().message();
        std::string mine(70000, static_cast<char>('a' + i));
        ASSERT_TRUE(write_at(fd->get(), static_cast<std::uint64_t>(i) * 70000, mine));
      });
  }
  std::string expected;
  for (int i = 0; i < threads; ++i) expected += std::string(70000, static_cast<char>('a' + i));
  EXPECT_EQ(read(path), expected);

  // Neither call moves the position that plain reads and writes go on from.
  auto fd = open_for_reading(path);
  ASSERT_TRUE(fd);
  char head[3] = {};
  ASSERT_EQ(*read_some(fd->get(), std::span<char>(head, 2)), 2u);
  char tail[4] = {};
  ASSERT_EQ(*read_at(fd->get(), 7 * 70000, std::span<char>(tail, 4)), 4u);
  EXPECT_EQ(std::string(tail, 4), "hhhh");
  // Offset 559999 is the last byte, so one byte comes back though four were asked for. A short
  // count is not an error.
  EXPECT_EQ(*read_at(fd->get(), 8 * 70000 - 1, std::span<char>(tail, 4)), 1u);  // at the end
  // The first read left the position at 2, inside the `a` block. Had `read_at` moved it, this
  // would give an `h` or nothing.
  ASSERT_EQ(*read_some(fd->get(), std::span<char>(head, 1)), 1u);
  EXPECT_EQ(head[0], 'a');
  auto size = regular_file_size(fd->get());
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 8u * 70000);
}

TEST_F(PositionalIo, OpeningForWritingNeitherCreatesNorEmpties) {
  EXPECT_FALSE(open_existing_for_writing(dir_ / "missing"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  write(dir_ / "f", "0123456789");
  {
    auto fd = open_existing_for_writing(dir_ / "f");
    ASSERT_TRUE(fd);
    ASSERT_TRUE(write_at(fd->get(), 4, std::string_view("ab")));
  }
  // Only bytes 4 and 5 changed: the rest was neither emptied nor shifted.
  EXPECT_EQ(read(dir_ / "f"), "0123ab6789");
}

TEST_F(PositionalIo, IdentityTellsTwoOpensOfOneFileFromAReplacement) {
  write(dir_ / "f", "one");
  // The same content as `f`, so an identity drawn from the bytes could not tell the two apart.
  write(dir_ / "g", "one");
  auto first = open_for_reading(dir_ / "f");
  auto again = open_existing_for_writing(dir_ / "f");
  auto other = open_for_reading(dir_ / "g");
  ASSERT_TRUE(first && again && other);
  auto a = file_identity(first->get());
  auto b = file_identity(again->get());
  auto c = file_identity(other->get());
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);

  // A new file put in the old one's place is another file, though it has the same name.
  first->reset();
  // Both are closed before the removal, since on Windows an open handle can keep the old name from
  // being freed.
  again->reset();
  fs::remove(dir_ / "f");
  write(dir_ / "f", "one");
  auto replaced = open_for_reading(dir_ / "f");
  ASSERT_TRUE(replaced);
  auto d = file_identity(replaced->get());
  ASSERT_TRUE(d);
  // Compared with `g`, which still exists, and not with the old `f`: a file system may give the
  // number of a removed file to the next one made.
  EXPECT_NE(*d, *c);
  EXPECT_EQ(*d, *file_identity(open_for_reading(dir_ / "f")->get()));
}

#ifndef _WIN32
TEST_F(PositionalIo, LinuxRefusesALinkInTheFilesPlaceAndAFolderAsARegularFile) {
  write(dir_ / "target", "keep");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  // The link itself is refused, even though its target is an ordinary file that could be written.
  EXPECT_FALSE(open_existing_for_writing(dir_ / "link"));
  auto folder = open_for_reading(dir_);
  ASSERT_TRUE(folder);
  // A folder can be opened for reading on Linux, so it is the size call that has to turn it down.
  EXPECT_EQ(regular_file_size(folder->get()).error(), std::errc::invalid_argument);
}
#endif

}  // namespace
}  // namespace omra::platform
