/*
 * Checks that a manifest is accepted only after its status, signature, JSON and paths have all
 * passed. The fixture publishes a small signed manifest, and tests replace one or both answers
 * before fetching with a config that points at the host. The recorded requests show which files
 * were asked for and in what order. No archive is packed, since fetching a manifest does not need
 * the bundle.
 */
#include "l2/l2_manifest_fetch.hpp"

#include <gtest/gtest.h>

#include "fake_file_host.hpp"

namespace omra::l2 {
namespace {

using test::FakeResponse;

class ManifestFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    release.files = {{"system/a.dat", "a"}, {"l2.exe", "exe"}};
    // The signature has to cover exactly this text, so both answers are stored from the same
    // string. The table test calls this method again to restore them.
    manifest = host.manifest_for(release, "bundle");
    host.put("/manifest.json", manifest);
    host.put("/manifest.json.sig", key.sign(manifest));
  }

  test::FakeFileHost host;
  test::TestReleaseKey key;
  test::ClientRelease release;
  std::string manifest;
  net::Client client{net::ClientOptions{}};
};

TEST_F(ManifestFetchTest, ReadsASignedManifest) {
  auto r = fetch_l2_manifest(host.config(&key), client);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->version, "1.0.0");
  ASSERT_EQ(r->files.size(), 2u);
  EXPECT_EQ(host.requested(), (std::vector<std::string>{"/manifest.json", "/manifest.json.sig"}));
}

TEST_F(ManifestFetchTest, WithoutAReleaseKeyTheSignatureIsNeverAskedFor) {
  // This text would fail verification if it were used, so the successful fetch and the request
  // list together show that the signature is skipped.
  host.put("/manifest.json.sig", "not a signature");
  auto r = fetch_l2_manifest(host.config(nullptr), client);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(host.requested(), (std::vector<std::string>{"/manifest.json"}));
}

TEST_F(ManifestFetchTest, RefusesWhatItCannotTrust) {
  test::TestReleaseKey other;
  // Default keys are all equal. Flipping the lowest bit turns the first seed byte from 0x42 into
  // 0x43 and gives another key pair.
  other.seed[0] ^= 1;
  auto unsafe = release;
  // Sorts before "l2.exe" and "system/a.dat", which is why the expected error names files[0].
  unsafe.files["../escape.dat"] = "x";
  std::string unsafe_manifest = host.manifest_for(unsafe, "bundle");

  struct Case {
    std::string label;
    std::function<void()> arrange;
    std::string error_start;
  };
  // The first four cases leave the manifest and its signature not matching or unavailable. The
  // last two sign the replaced manifest correctly, so that the refusal must come from its content.
  const Case cases[] = {
      {"signature by another key", [&] { host.put("/manifest.json.sig", other.sign(manifest)); },
       "L2 manifest signature verification failed"},
      {"signature of other bytes",
       [&] { host.put("/manifest.json.sig", key.sign(manifest + " ")); },
       "L2 manifest signature verification failed"},
      {"no signature file", [&] { host.remove("/manifest.json.sig"); },
       "HTTP status client error (404 Not Found) for url (" + host.url("/manifest.json.sig") + ")"},
      {"manifest status 500", [&] { host.put("/manifest.json", FakeResponse::text(500, "x")); },
       "HTTP status server error (500 Internal Server Error) for url (" +
           host.url("/manifest.json") + ")"},
      {"not a manifest",
       [&] {
         host.put("/manifest.json", "{\"version\":1}");
         // Without a fresh signature over the new text, the case would stop at verification and
         // not reach the parser.
         host.put("/manifest.json.sig", key.sign("{\"version\":1}"));
       },
       "invalid type: integer `1`, expected a string"},
      {"signed manifest with an unsafe path",
       [&] {
         host.put("/manifest.json", unsafe_manifest);
         host.put("/manifest.json.sig", key.sign(unsafe_manifest));
       },
       "unsafe path in files[0].path: \"../escape.dat\" (`..` component)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The host lives through all cases, so both good answers are put back before the next one is
    // broken.
    SetUp();
    c.arrange();
    auto r = fetch_l2_manifest(host.config(&key), client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind(c.error_start, 0), 0u) << r.error().text;
  }
}

}  // namespace
}  // namespace omra::l2
