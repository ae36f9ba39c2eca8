/*
 * Exercises the two download calls against a fake HTTP server with responses queued beforehand, so
 * each enqueue must come before the download that consumes it. A test seeds the target with "old",
 * runs the call, then compares the result, the target's content and often the absence of the
 * partial file. Success must swap in the whole new body, while a refusal or failure must leave
 * "old" in place. Byte counts arrive through the on_bytes callback and are compared with the cap
 * or the body length.
 */
#include "net/verified_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_fixture.hpp"
#include "support/fake_http_server.hpp"
#ifndef _WIN32
#include "support/file_size_limit.hpp"
#endif

namespace omra::net {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

// Member order matters: target is built from dir, so dir must be declared first. Destruction runs
// in reverse, so client and host are gone before the scratch folder is.
class VerifiedDownloadTest : public ::testing::Test {
 protected:
  test::ScratchFolder dir{"omra-verified"};
  test::FakeHttpServer host;
  Client client{ClientOptions{}};
  fs::path target = dir / "pack.tar.xz";

  // Leaves algorithm, max_bytes and on_bytes at their defaults. Tests that pass a sha256 digest
  // set no algorithm, so they also depend on sha256 being the default.
  VerifiedDownload request_for(std::string body_digest) {
    VerifiedDownload r;
    r.url = host.url("/f");
    r.target = target;
    r.expected_hex = std::move(body_digest);
    return r;
  }
};

// The 0755 is put on the old file, so finding it afterwards means the mode was carried over to the
// replacement. The digest is sha512 in hex, 128 characters against 64 for sha256, and matches only
// because the request names that algorithm too.
TEST_F(VerifiedDownloadTest, AReplacedFileKeepsItsModeAndTheDigestFormatIsTheCallers) {
  test::write_file(target, "old");
#ifndef _WIN32
  ::chmod(target.c_str(), 0755);
#endif
  host.enqueue(FakeResponse::text(200, "new"));
  auto r = request_for(crypto::digest_hex(crypto::DigestAlgorithm::sha512, "new"));
  r.algorithm = crypto::DigestAlgorithm::sha512;
  auto got = download_verified(client, r);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(test::read_file(target), "new");
#ifndef _WIN32  // Windows files have no mode bits
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permission, setuid,
  // setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
  // The partial file's name swaps the last extension only: pack.tar.xz becomes pack.tar.part.
  EXPECT_FALSE(fs::exists(dir / "pack.tar.part"));
}

TEST_F(VerifiedDownloadTest, RefusalsLeaveTheTargetAndNoPartialFile) {
  struct Case {
    std::string label;
    std::string body;
    std::uint64_t max_bytes;
    std::string expected;
    std::optional<DownloadFailure::Kind> refusal;  // none: accepted
  };
  const std::string body(5000, 'b');
  const std::string good = crypto::digest_hex(crypto::DigestAlgorithm::sha256, body);
  // The cap is inclusive: 5000 bytes pass at 5000, 5001 do not. The oversized body also fails to
  // match the digest of the 5000-byte one, yet too_large is the expected answer. The wrong digest
  // has the proper 64 characters and a roomy cap, so only the comparison can refuse it.
  const Case cases[] = {
      {"exactly the cap", body, 5000, good, std::nullopt},
      {"one byte over the cap", body + "x", 5000, good, DownloadFailure::Kind::too_large},
      {"wrong digest", body, 10000, std::string(64, '0'), DownloadFailure::Kind::mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Written anew each round, because the accepted case replaces the content that the refusals
    // are checked against.
    test::write_file(target, "old");
    host.enqueue(FakeResponse::text(200, c.body));
    auto r = request_for(c.expected);
    r.max_bytes = c.max_bytes;
    std::uint64_t seen = 0;
    r.on_bytes = [&](std::uint64_t n) { seen = n; };
    auto got = download_verified(client, r);
    if (!c.refusal) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(test::read_file(target), body);
      EXPECT_EQ(seen, 5000u);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, *c.refusal);
    // Even for the 5001-byte body, the count last reported must not pass the cap.
    EXPECT_LE(seen, c.max_bytes);
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_FALSE(fs::exists(dir / "pack.tar.part"));
  }
}

// Bodies of several write blocks, split by the network where it likes: every byte reaches the
// file in order and the digest covers all of them; a disk that fills up half-way is a write
// failure that leaves the target as it was.
TEST_F(VerifiedDownloadTest, ABodyOfManyBlocksArrivesWholeOrFailsAsAWrite) {
  // 5,255,225 bytes, deliberately no multiple of 1 MiB, so the body ends in a short block.
  std::string body(5 * 1024 * 1024 + 12345, '\0');
  // Neighbouring bytes differ: i = 1 gives 247, and i = 2 gives 494, stored as its low byte 238. A
  // lost or repeated byte therefore changes the content and the digest.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 5);
  const std::string digest = crypto::digest_hex(crypto::DigestAlgorithm::sha256, body);
  struct Case {
    const char* name;
    bool slow;             // many odd-sized pieces instead of one answer
    std::size_t disk_cap;  // 0: room enough
  };
  const Case cases[] = {
      {"one answer", false, 0},
      {"odd pieces", true, 0},
#ifndef _WIN32  // no file size limit to stand in for a full disk
      {"disk full after three blocks", false, 3 * 1024 * 1024 + 100},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(target, "old");
    auto response = FakeResponse::text(200, body);
    if (c.slow) {
      response.shape = FakeResponse::Shape::slow;
      // Gives 15 full pieces and a last one of 255,230 bytes. The first 1 MiB boundary falls
      // inside the fourth piece, so pieces and blocks do not line up.
      response.piece_size = 333333;
      response.piece_interval = std::chrono::milliseconds(0);
    }
    host.enqueue(response);
    auto r = request_for(digest);
    std::uint64_t seen = 0;
    r.on_bytes = [&](std::uint64_t n) { seen = n; };
    // Declared outside the inner scope so the result outlives the file size limit, which must be
    // gone before the next round writes its files.
    std::expected<DownloadedFile, DownloadFailure> got;
    {
#ifndef _WIN32
      std::optional<test::FileSizeLimit> cap;
      if (c.disk_cap) cap.emplace(c.disk_cap);
#endif
      got = download_verified(client, r);
    }
    if (c.disk_cap) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, DownloadFailure::Kind::write);
      EXPECT_FALSE(got.error().text.empty());
      EXPECT_EQ(test::read_file(target), "old");
      continue;
    }
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->digest_hex, digest);
    EXPECT_EQ(got->bytes, body.size());
    EXPECT_EQ(seen, body.size());
    // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print both bodies of over 5 MB.
    EXPECT_TRUE(test::read_file(target) == body);
  }
}

// With no digest to check, the status still decides: the 404 comes with a body, "gone", which must
// not reach the target. The second call then succeeds over the same target.
TEST_F(VerifiedDownloadTest, AnUnverifiedDownloadStillGoesThroughThePartialFile) {
  host.enqueue(FakeResponse::text(404, "gone"));
  test::write_file(target, "old");
  auto missing = download_unverified(client, host.url("/f"), target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DownloadFailure::Kind::transfer);
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_FALSE(fs::exists(dir / "pack.tar.part"));

  host.enqueue(FakeResponse::text(200, "fresh"));
  auto got = download_unverified(client, host.url("/f"), target);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(test::read_file(target), "fresh");
}

}  // namespace
}  // namespace omra::net
