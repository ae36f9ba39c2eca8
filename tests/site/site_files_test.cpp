// What the development site's file host publishes, checked the way the launcher checks it:
// the release list and its downloads under the release key, the game client manifest and its
// signature file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>

#include "crypto/release_signature.hpp"
#include "formats/l2_manifest.hpp"
#include "formats/update_manifest.hpp"
#include "platform/file_io.hpp"
#include "site/demo_content.hpp"

namespace omra::site {
namespace {

namespace fs = std::filesystem;

// Everything is published with seed and checked with key, its public half, as a launcher would
// that knows only the public key.
struct SiteFiles : ::testing::Test {
  fs::path folder =
      fs::temp_directory_path() / ("omra-site-files-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  crypto::Ed25519Seed seed{};
  crypto::ReleaseKey key{};

  SiteFiles() {
    fs::remove_all(folder);
    fs::create_directories(folder / "data");
    // Gives the bytes 1, 4, 7 and so on up to 94 for the 32 positions: a fixed key with no two
    // bytes alike, the same in every run.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(3 * i + 1);
    key.public_key = crypto::ed25519_public_key(seed);
  }
  ~SiteFiles() override { fs::remove_all(folder); }

  // Folders inside name must already exist. EXPECT is used because GoogleTest's ASSERT macros work
  // only in functions returning void.
  fs::path file(const std::string& name, std::string_view bytes) {
    EXPECT_TRUE(platform::write_file_atomically(folder / name, bytes));
    return folder / name;
  }
};

TEST_F(SiteFiles, PublishedReleasesReadAsTheLaunchersListWithVerifiableDownloads) {
  const fs::path data = folder / "data";
  // Comparing with an empty string requires success with no text, so an error for the missing list
  // would fail here.
  EXPECT_EQ(release_list(data, "http://files"), std::string()) << "nothing published yet";

  // The newer version is published first on purpose, so a list that merely kept the publishing
  // order would be caught below.
  ASSERT_TRUE(publish_release(data, "0.1.30", file("new.bin", "launcher 0.1.30"), seed));
  ASSERT_TRUE(publish_release(data, "0.1.25", file("old.bin", "launcher 0.1.25"), seed));
  // Publishing a version again replaces it instead of listing it twice.
  ASSERT_TRUE(publish_release(data, "0.1.25", file("old2.bin", "launcher 0.1.25 again"), seed));

  auto text = release_list(data, "http://files");
  ASSERT_TRUE(text) << text.error();
  auto list = formats::deserialize_update_manifest(*text);
  ASSERT_TRUE(list) << list.error().message << "\n" << *text;
  EXPECT_EQ(list->version, "0.1.30")
      << "the newest version leads, whatever the order of publishing";
  ASSERT_EQ(list->releases.size(), 2u);
  // The releases run from older to newer, while the list's own version field names the newest,
  // 0.1.30.
  EXPECT_EQ(list->releases[0].version, "0.1.25");

  // Both releases are newer than 0.1.24. The downloaded bytes below show that the launcher is led
  // straight to 0.1.30 and not through 0.1.25.
  auto info = formats::build_update_info(*list, "0.1.24");
  EXPECT_TRUE(info.available);
  const std::string prefix = "http://files/launcher/";
  ASSERT_TRUE(info.url.starts_with(prefix)) << info.url;
  auto payload = release_payload(data, info.url.substr(prefix.size()));
  ASSERT_TRUE(payload);
  auto bytes = platform::read_small_file(*payload);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "launcher 0.1.30");
  // This check takes unsigned bytes while the file was read as char, hence the cast. It views the
  // same memory, so bytes must stay alive.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes->data());
  EXPECT_TRUE(crypto::check_update_signature(key, std::span(raw, bytes->size()), info.sig));

  // Replacing a version must renew its file and its signature together; the signature of the first
  // 0.1.25 would not fit the new bytes.
  const std::string older = list->releases[0].url.substr(prefix.size());
  auto older_bytes = platform::read_small_file(*release_payload(data, older));
  EXPECT_EQ(*older_bytes, "launcher 0.1.25 again");
  EXPECT_TRUE(crypto::verify_signature(key, *older_bytes, list->releases[0].sig));
}

TEST_F(SiteFiles, VersionsAndDownloadNamesCannotLeaveTheReleaseFolder) {
  const fs::path data = folder / "data";
  const fs::path payload = file("p.bin", "x");
  // The cases cover a path in front, a path behind a valid version, no text, a letter in front,
  // and text after a space.
  for (const char* bad : {"../0.1.25", "0.1.25/../../x", "", "v0.1.25", "0.1.25 x"}) {
    auto published = publish_release(data, bad, payload, seed);
    EXPECT_FALSE(published) << bad;
  }
  // The refusal has to come before anything is listed: five failed tries leave no release list at
  // all.
  EXPECT_FALSE(fs::exists(data / "releases.json"));
  ASSERT_TRUE(publish_release(data, "0.1.25", payload, seed));
  EXPECT_TRUE(release_payload(data, "omra-launcher-0.1.25.exe"));
  // The first name is well formed but was never published. The second hides a path between the
  // right beginning and ending, and the last two aim at the list itself.
  for (const char* name : {"omra-launcher-0.1.26.exe", "omra-launcher-../../releases.json.exe",
                           "releases.json", "../releases.json"})
    EXPECT_FALSE(release_payload(data, name)) << name;
}

TEST_F(SiteFiles, TheGameClientManifestIsSignedAndNamesEveryStagedFile) {
  fs::create_directories(folder / "stage" / "system");
  file("stage/system/l2.exe", "demo client program");
  file("stage/README.txt", "readme");
  const fs::path bundle = file("bundle.7z", "bundle bytes");

  // The bundle lies outside the stage folder, so it is described on its own and is not counted
  // among the staged files.
  auto client = load_demo_client(folder / "stage", bundle, "http://files", seed);
  ASSERT_TRUE(client) << client.error();
  EXPECT_TRUE(crypto::verify_signature(key, client->manifest, client->manifest_sig));
  auto manifest = formats::deserialize_l2_manifest(client->manifest);
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->exe, "system/l2.exe");
  EXPECT_EQ(manifest->files_base_url, "http://files/files");
  ASSERT_EQ(manifest->files.size(), 2u);
  // Index 1, because README.txt comes first: 'R' sorts before 's' in byte order.
  EXPECT_EQ(manifest->files[1].path, "system/l2.exe");
  // "demo client program" is 19 bytes long, and "bundle bytes", checked below, is 12.
  EXPECT_EQ(manifest->files[1].size, 19u);
  // The key is the manifest's relative path with forward slashes, and the value is the file on
  // disk that the download is served from.
  EXPECT_EQ(client->files.at("system/l2.exe"), folder / "stage" / "system" / "l2.exe");
  EXPECT_EQ(manifest->bundle.size, 12u);
}

}  // namespace
}  // namespace omra::site
