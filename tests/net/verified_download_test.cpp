#include "net/verified_download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_fixture.hpp"
#include "support/fake_http_server.hpp"

namespace omra::net {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

class VerifiedDownloadTest : public ::testing::Test {
 protected:
  test::ScratchFolder dir{"omra-verified"};
  test::FakeHttpServer host;
  Client client{ClientOptions{}};
  fs::path target = dir / "pack.tar.xz";

  VerifiedDownload request_for(std::string body_digest) {
    VerifiedDownload r;
    r.url = host.url("/f");
    r.target = target;
    r.expected_hex = std::move(body_digest);
    return r;
  }
};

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
  EXPECT_EQ(st.st_mode & 07777, 0755u);
#endif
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
  const Case cases[] = {
      {"exactly the cap", body, 5000, good, std::nullopt},
      {"one byte over the cap", body + "x", 5000, good, DownloadFailure::Kind::TooLarge},
      {"wrong digest", body, 10000, std::string(64, '0'), DownloadFailure::Kind::Mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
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
    EXPECT_LE(seen, c.max_bytes);
    EXPECT_EQ(test::read_file(target), "old");
    EXPECT_FALSE(fs::exists(dir / "pack.tar.part"));
  }
}

TEST_F(VerifiedDownloadTest, AnUnverifiedDownloadStillGoesThroughThePartialFile) {
  host.enqueue(FakeResponse::text(404, "gone"));
  test::write_file(target, "old");
  auto missing = download_unverified(client, host.url("/f"), target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DownloadFailure::Kind::Transfer);
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_FALSE(fs::exists(dir / "pack.tar.part"));

  host.enqueue(FakeResponse::text(200, "fresh"));
  auto got = download_unverified(client, host.url("/f"), target);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(test::read_file(target), "fresh");
}

}  // namespace
}  // namespace omra::net
