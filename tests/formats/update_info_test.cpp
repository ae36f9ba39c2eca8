// Version ordering and the update information built from a release list.
#include <gtest/gtest.h>

#include "formats/update_manifest.hpp"

namespace omra::formats {
namespace {

TEST(CompareVersions, OrdersCoresThenPreReleases) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of a <=> b
  };
  const Case cases[] = {
      {"0.1.24", "0.1.3", 1},
      {"0.2", "0.1.24", 1},
      {"1.0", "1.0.0", 0},
      {"1.0", "1.0.0.0", 0},
      {"1.0.0", "1.0.0-beta", 1},
      {"1.0.0-", "1.0.0", -1},
      {"1.0.0-beta.2", "1.0.0-beta.1", 1},
      {"1.0.0-rc.1", "1.0.0-beta.2", -1},
      {"1.0.0-beta", "1.0.0-alpha", 1},
      {"1.0.0-beta.10", "1.0.0-beta.9", 1},
      {"ver1.2", "0.9.9", 1},
      {"ver1.2", "3", -1},
      {"+1.2", "1.2", 0},
      {"1..2", "1.2", 0},
      {"1.99999999999999999999", "1", 0},
      {"1.0.0-a1b2", "1.0.0-a1b2c", -1},
      {"1.0.0-1", "1.0.0-1.0", -1},
      {"0.1.24", "0.1.24", 0},
  };
  for (const auto& c : cases) {
    auto got = compare_versions(c.a, c.b);
    // Reduces the result to -1, 0 or 1, so the table can state it as a plain int.
    int sign = got < 0 ? -1 : (got > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
  }
}

// The url, sig, pub_date and platforms stay at their defaults, which the serialization test below
// expects as empty strings and an empty object.
ReleaseEntry release(const char* v, const char* notes = "") {
  ReleaseEntry r;
  r.version = v;
  r.notes = notes;
  return r;
}

TEST(BuildUpdateInfo, ChangelogIsNewerReleasesOldestFirstStable) {
  UpdateManifest m;
  m.version = "0.1.24";
  // The two 0.1.25 entries differ only in their notes, which shows whether equal versions keep
  // their list order; 0.1.23 and 0.1.24 must drop out, leaving three.
  m.releases = {release("0.1.26"), release("0.1.23"), release("0.1.25", "first"), release("0.1.24"),
                release("0.1.25", "second")};
  UpdateInfo info = build_update_info(m, "0.1.24");
  // Availability follows the manifest's own version, here equal to the current one, even though
  // the release list holds newer entries.
  EXPECT_FALSE(info.available);
  ASSERT_EQ(info.changelog.size(), 3u);
  EXPECT_EQ(info.changelog[0].notes, "first");
  EXPECT_EQ(info.changelog[1].notes, "second");
  EXPECT_EQ(info.changelog[2].version, "0.1.26");
}

TEST(BuildUpdateInfo, PlatformEntryWinsEvenWhenEmpty) {
  UpdateManifest m;
  m.version = "0.1.25";
  m.url = "top-url";
  m.sig = "top-sig";
  // The capital W makes this a different key, so the top-level address and signature must stay in
  // force.
  m.platforms["Windows-x86_64"] = {"other", "other"};
  UpdateInfo info = build_update_info(m, "0.1.24");
  EXPECT_TRUE(info.available);
  EXPECT_EQ(info.url, "top-url");
  EXPECT_EQ(info.sig, "top-sig");
  m.platforms["windows-x86_64"] = {"", ""};
  info = build_update_info(m, "0.1.24");
  EXPECT_EQ(info.url, "");
  EXPECT_EQ(info.sig, "");
}

TEST(SerializeUpdateInfo, AllKeysInOrder) {
  UpdateInfo info;
  info.available = true;
  info.current_version = "0.1.24";
  info.latest_version = "0.1.25";
  info.notes = "Новое";
  ReleaseEntry r = release("0.1.25", "n");
  r.platforms["windows-x86_64"] = {"u", "s"};
  info.changelog = {r, release("0.1.26")};
  EXPECT_EQ(
      serialize_update_info(info),
      R"({"available":true,"current_version":"0.1.24","latest_version":"0.1.25","notes":"Новое","url":"","sig":"","changelog":[)"
      R"({"version":"0.1.25","url":"","sig":"","notes":"n","pub_date":"","platforms":{"windows-x86_64":{"url":"u","sig":"s"}}},)"
      R"({"version":"0.1.26","url":"","sig":"","notes":"","pub_date":"","platforms":{}}]})");
  // The page sends the same object back; it reads through the parsed-value path.
  auto v = json::parse_value(serialize_update_info(info));
  ASSERT_TRUE(v.has_value());
  auto back = deserialize_update_info_value(*v);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // Comparing the two texts reveals any written field that was lost or changed on the way back.
  EXPECT_EQ(serialize_update_info(*back), serialize_update_info(info));
}

}  // namespace
}  // namespace omra::formats
