/*
 * Checks the file operations on Windows: atomic writes, replacing a file, exclusive creation,
 * small reads, reads at an offset and the texts of system errors. Each file test works in a folder
 * of its own and reads results back through the same functions. Files held open by the test itself
 * stand in for other programs, since on Windows a handle's sharing mode decides whether its file
 * can be replaced. Failures are checked for their cause and for what they leave on disk.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_io.hpp"
#include "platform/stale_temporaries.hpp"
#include "platform/system_error_text.hpp"
#include "win_test_folder.hpp"

namespace omra::platform {
namespace {

namespace fs = std::filesystem;
using test::TestFolder;

TEST(WinFileIo, AtomicWriteReplacesUnderAUnicodeNameAndLeavesNothingBehind) {
  TestFolder dir;
  // Built from a UTF-8 text the way callers must: as u8 characters.
  const fs::path file = dir.path() / fs::path(u8"настройки ✓.json");
  ASSERT_TRUE(write_file_atomically(file, "first"));
  ASSERT_TRUE(write_file_atomically(file, "second, longer"));
  auto read = read_small_file(file);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "second, longer");
  // Counting the entries catches a leftover under whatever name, so the test need not know how
  // temporaries are called.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1) << "no temporary file is left";
}

// The sweep of leftover temporaries knows them only by their names. Many names, so that
// random digits without a letter among them cannot hide a fault in how the letters are
// written.
TEST(WinFileIo, ATemporaryNameIsRecognisedAsThisProcesssOwn) {
  TestFolder dir;
  for (int i = 0; i < 64; ++i) {
    const fs::path temp = temporary_name_beside(dir.path() / "settings.json");
    EXPECT_EQ(temp.parent_path(), dir.path());
    EXPECT_EQ(temporary_writer(temp.filename().string()),
              static_cast<std::uint64_t>(::GetCurrentProcessId()))
        << temp.string();
  }
}

// Windows cannot replace a name another program holds open without delete sharing: the
// write fails whole, the old content stays and no temporary file is left.
TEST(WinFileIo, AFileHeldOpenKeepsItsContentWhenItCannotBeReplaced) {
  TestFolder dir;
  const fs::path file = dir.path() / "held.json";
  ASSERT_TRUE(write_file_atomically(file, "old"));
  // Sharing covers reading alone. Without FILE_SHARE_DELETE the name cannot be replaced while this
  // handle is open.
  HANDLE reader = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The result is kept and checked after the handle is closed, so a failed check cannot leave the
  // file held.
  auto written = write_file_atomically(file, "new");
  ::CloseHandle(reader);
  EXPECT_FALSE(written);
  EXPECT_EQ(read_small_file(file).value_or(""), "old");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
  // The same write now succeeds, which shows that the open handle was the cause of the failure.
  EXPECT_TRUE(write_file_atomically(file, "new")) << "once the reader is gone";
}

// A scanner that lets go of the old file within the retries does not fail the replace.
TEST(WinFileIo, AReplaceWaitsOutAHolderThatLetsGoSoon) {
  TestFolder dir;
  const fs::path file = dir.path() / "client.exe";
  const fs::path fresh = dir.path() / "client.part";
  ASSERT_TRUE(write_file_atomically(file, "old"));
  ASSERT_TRUE(write_file_atomically(fresh, "new"));
  HANDLE holder = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // Lets go after about 30 ms on another thread, while `replace_file` is already trying on this
  // one.
  std::thread release([holder] {
    ::Sleep(30);
    ::CloseHandle(holder);
  });
  auto moved = replace_file(fresh, file);
  // Joined before the ASSERT below: an ASSERT that fails returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  release.join();
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(read_small_file(file).value_or(""), "new");
  // The file was moved, not copied, so the source name is gone.
  EXPECT_FALSE(fs::exists(fresh));
}

TEST(WinFileIo, FailuresKeepTheOldFileAndNameTheCause) {
  TestFolder dir;
  // The missing parent folder is reported, not created.
  auto missing_folder = write_file_atomically(dir.path() / "no-such" / "x.json", "data");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), std::errc::no_such_file_or_directory);

  const fs::path file = dir.path() / "keep.txt";
  ASSERT_TRUE(write_file_atomically(file, "kept"));
  // A folder in the target's place cannot be replaced by a file.
  const fs::path folder = dir.path() / "folder";
  fs::create_directory(folder);
  EXPECT_FALSE(write_file_atomically(folder, "data"));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(read_small_file(file).value_or(""), "kept");
}

TEST(WinFileIo, SmallReadsRefuseWhatIsNotASmallFile) {
  TestFolder dir;
  EXPECT_EQ(read_small_file(dir.path()).error(), std::errc::is_a_directory);
  EXPECT_EQ(read_small_file(dir.path() / "absent").error(), std::errc::no_such_file_or_directory);
  // NUL is a device that exists and can be opened, so the refusal rests on its not being a regular
  // file.
  EXPECT_EQ(read_small_file(L"NUL").error(), std::errc::invalid_argument);
  const fs::path big = dir.path() / "big";
  ASSERT_TRUE(write_file_atomically(big, std::string(100, 'x')));
  // The limit is inclusive: 100 bytes are too many for a limit of 99 and fit a limit of 100.
  EXPECT_EQ(read_small_file(big, 99).error(), std::errc::file_too_large);
  // `value_or` turns a failed read into an empty text, so an error shows up as size 0.
  EXPECT_EQ(read_small_file(big, 100).value_or("").size(), 100u);
}

TEST(WinFileIo, ExclusiveCreateRefusesAnExistingName) {
  TestFolder dir;
  const fs::path file = dir.path() / "once";
  auto first = create_exclusive(file);
  ASSERT_TRUE(first);
  ASSERT_TRUE(write_all(first->get(), "abc"));
  // Closed before the second attempt, so the refusal comes from the existing name and not from an
  // open handle.
  ASSERT_TRUE(first->close());
  auto second = create_exclusive(file);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), std::errc::file_exists);
  // The refused creation did not empty the file.
  EXPECT_EQ(read_small_file(file).value_or(""), "abc");
  EXPECT_TRUE(file_exists(file));
  EXPECT_FALSE(file_exists(dir.path() / "never"));
  EXPECT_TRUE(sync_folder(dir.path()));
  EXPECT_FALSE(sync_folder(dir.path() / "never"));
}

TEST(WinFileIo, ReadsAtAnOffsetLeaveThePositionAndWritesStartEmpty) {
  TestFolder dir;
  const fs::path file = dir.path() / "digits";
  {
    // These 30 bytes are longer than the ten written next, so a second opening that did not empty
    // the file would leave a tail behind them.
    auto out = open_for_writing(file);
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all(out->get(), "a longer text that is replaced"));
  }
  {
    auto out = open_for_writing(file);
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all(out->get(), "0123456789"));
    ASSERT_TRUE(sync_data(out->get()));
  }
  auto in = open_for_reading(file);
  ASSERT_TRUE(in);
  char buf[3];
  // Builds a text from the bytes just read into the shared buffer, so it must be used on each
  // result before the next read. No bytes give an empty text, while a failure gives `error`.
  auto take = [&](std::expected<std::size_t, std::error_code> got) {
    return got ? std::string(buf, *got) : std::string("error");
  };
  EXPECT_EQ(take(read_some(in->get(), buf)), "012");
  EXPECT_EQ(take(read_at(in->get(), 7, buf)), "789");
  // The first read left the position at 3. The read at offset 7 did not move it, so this one goes
  // on with 3, 4 and 5.
  EXPECT_EQ(take(read_some(in->get(), buf)), "345");
  // Only one byte is left at offset 9. With the old tail still in place this would be `9ex`.
  EXPECT_EQ(take(read_at(in->get(), 9, buf)), "9");
  // Starting beyond the end is a successful read of no bytes, not an error.
  EXPECT_EQ(take(read_at(in->get(), 50, buf)), "");
  EXPECT_EQ(open_for_reading(dir.path() / "absent").error(), std::errc::no_such_file_or_directory);
}

TEST(WinSystemErrorText, GivesTheSystemsOwnMessage) {
  const std::string text =
      system_error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  // Longer than the suffix alone, so some message stands before it. Its wording depends on the
  // system's language and is not compared.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  // Windows ends its own messages with a line break, which must not reach the text.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  // ENOENT is also 2, so both kinds of error number end in the same suffix.
  EXPECT_TRUE(errno_text(ENOENT).ends_with("(os error 2)"));
}

}  // namespace
}  // namespace omra::platform
