/*
 * Checks that a download replaces the client file only when its SHA-256 digest matches, and that
 * files on disk are judged by the same digest. Each test has its own scratch folder and fake host:
 * it puts an answer on the host, fetches it, then looks at both the target and the partial file
 * beside it. The failure cases share one target, which is reset before each download.
 */
#include "l2/l2_file_check.hpp"

#include <gtest/gtest.h>

#include "fake_file_host.hpp"
#include "l2/l2_paths.hpp"
#include "support/archive_fixture.hpp"
#include "support/system_text.hpp"

namespace omra::l2 {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

class FileCheckTest : public ::testing::Test {
 protected:
  test::ScratchFolder dir{"omra-l2-file"};
  test::FakeFileHost host;
  net::Client client{net::ClientOptions{}};
  runtime::TaskPool blocking;
  // Built from the scratch folder, so it has to be declared after it. Its partial file is l2.part:
  // the extension is replaced, not extended.
  fs::path target = dir / "l2.exe";
};

TEST_F(FileCheckTest, DownloadsThroughThePartialFileAndRenamesOnAMatch) {
  // 3145733 bytes: five past a whole number of mebibytes, so the body does not end on a round
  // block boundary.
  std::string body(3 * 1024 * 1024 + 5, 'x');
  host.put("/l2.exe", body);
  test::write_file(target, "old");
  std::string upper = test::sha256_hex(body);
  // The expected digest is upper case while the computed one is lower case, so success shows that
  // letter case is ignored.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto r = download_l2_file(client, host.url("/l2.exe"), target, upper);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(test::read_file(target), body);
  EXPECT_FALSE(fs::exists(dir / "l2.part"));

  // An empty body still has to produce a file, here with size 0.
  host.put("/empty", "");
  ASSERT_TRUE(download_l2_file(client, host.url("/empty"), dir / "empty", test::sha256_hex("")));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST_F(FileCheckTest, AFailedDownloadNeverTouchesTheTarget) {
  const std::string good = test::sha256_hex("new");
  struct Case {
    std::string label;
    FakeResponse answer;
    std::string expected_digest;
    std::string error_start;
    bool partial_left;
  };
  FakeResponse cut = FakeResponse::text(200, std::string(10000, 'n'));
  // The body breaks off after 4000 of its 10000 bytes. This is the one case that leaves the
  // partial file behind; a complete body with the wrong digest has its partial file removed.
  cut.shape = FakeResponse::Shape::cut_body;
  cut.cut_after = 4000;
  const Case cases[] = {
      {"digest mismatch", FakeResponse::text(200, "evil"), good,
       "hash mismatch for " + target.string() + ": expected " + good + ", got " +
           test::sha256_hex("evil"),
       false},
      {"trailing blank", FakeResponse::text(200, "new"), good + " ",
       "hash mismatch for " + target.string() + ": expected " + good + " , got " + good, false},
      {"not found", FakeResponse::text(404, "no"), good, "HTTP status client error (404 Not Found)",
       false},
      {"server error", FakeResponse::text(503, "busy"), good, "HTTP status server error (503",
       false},
      {"cut off", cut, good, "error reading response body", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A partial file from an earlier case would falsify the check of partial_left below.
    fs::remove(dir / "l2.part");
    test::write_file(target, "old");
    host.put("/f", c.answer);
    auto r = download_l2_file(client, host.url("/f"), target, c.expected_digest);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the end of the message stays open.
    EXPECT_EQ(r.error().text.rfind(c.error_start, 0), 0u) << r.error().text;
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_EQ(fs::exists(dir / "l2.part"), c.partial_left);
  }
}

TEST_F(FileCheckTest, MatchesAnswersByDigestAndFailsOnlyForUnreadableFiles) {
  test::write_file(target, "abc");
  auto yes = l2_file_matches(blocking, target, test::sha256_hex("abc"));
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  auto no = l2_file_matches(blocking, target, test::sha256_hex("abd"));
  ASSERT_TRUE(no);
  EXPECT_FALSE(*no);
  // A missing file is a plain "no", which lets a caller treat it like a damaged one. A folder
  // exists but cannot be read as a file, so it is an error.
  auto missing = l2_file_matches(blocking, dir / "none", test::sha256_hex("abc"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  fs::create_directories(dir / "folder");
  auto folder = l2_file_matches(blocking, dir / "folder", test::sha256_hex(""));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), test::system_text(EISDIR, test::windows_access_denied));

  // 5242881 bytes, one past 5 MiB, so hashing in blocks would end with a short one.
  std::string big(5 * 1024 * 1024 + 1, 'q');
  test::write_file(target, big);
  auto digest = hash_file_sha256(target);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, test::sha256_hex(big));
}

}  // namespace
}  // namespace omra::l2
