#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "modpack/game_files.hpp"
#include "modpack/java_runtime.hpp"
#include "modpack/mc_tunnel.hpp"
#include "modpack_world.hpp"
#include "net/tls_relay.hpp"
#include "support/recording_app_handle.hpp"
#include "support/tls_test_server.hpp"

namespace omra::modpack {
namespace {

namespace fs = std::filesystem;
using test::FakeResponse;

void write_script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  test::write_file(path, body);
  ::chmod(path.c_str(), 0755);
}

TEST(JavaProbe, ReadsTheVersionAndIsBoundedInTime) {
  test::ScratchFolder dir{"omra-java-probe"};
  write_script(dir / "21" / "java", test::java_standin_script(21));
  write_script(dir / "17" / "java", test::java_standin_script(17));
  write_script(dir / "hang" / "java", "#!/bin/sh\nexec sleep 60\n");
  EXPECT_TRUE(java_version_matches(dir / "21" / "java", 21));
  EXPECT_FALSE(java_version_matches(dir / "17" / "java", 21));
  EXPECT_FALSE(java_version_matches(dir.path(), 21));
  EXPECT_FALSE(java_version_matches(dir / "none", 21));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(java_version_matches(dir / "hang" / "java", 21, std::chrono::milliseconds(300)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

class LaunchStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.mods = {{"a.jar", "A"}};
    world.publish();
    manifest = *formats::deserialize_manifest(world.manifest_text());
  }
  GameFilesContext files() {
    auto c = world.config();
    return GameFilesContext{app,    client, blocking, Mirror::of(c), c.prebaked_bundles_url(),
                            "linux"};
  }
  JavaContext java() {
    return JavaContext{app, client, blocking,
                       [](const char*) { return std::optional<std::string>(); },
                       std::chrono::seconds(10)};
  }

  test::ScratchFolder work{"omra-modpack-steps"};
  test::ModpackWorld world{work.path()};
  test::RecordingAppHandle app{{"main"}};
  net::Client client{net::ClientOptions{}};
  runtime::TaskPool blocking;
  formats::Manifest manifest;
  fs::path game = work / "game";
  fs::path cache = work / "cache";
};

TEST_F(LaunchStepsTest, JavaIsDownloadedCheckedAndUnpackedOrRefused) {
  auto got = ensure_java(java(), game, cache, manifest.java);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, game / "jre" / "bin" / "java");

  struct Case {
    std::string label;
    std::function<void(formats::JavaSpec&)> change;
    std::string error_start;
  };
  const Case cases[] = {
      {"no url", [](formats::JavaSpec& j) { j.url_linux.clear(); },
       "Java 22 не найдена и нет URL для скачивания. Установи Adoptium JRE 22 вручную."},
      {"no digest", [](formats::JavaSpec& j) { j.sha256_linux.clear(); },
       "the manifest gives no SHA-256 for the Java runtime"},
      {"wrong digest", [](formats::JavaSpec& j) { j.sha256_linux = std::string(64, 'a'); },
       "JRE hash mismatch: expected " + std::string(64, 'a') + ", got "},
      {"a zip archive",
       [&](formats::JavaSpec& j) {
         world.put("/jre/jre.zip", std::string("PK\x03\x04\x14\x00rest", 10));
         j.url_linux = world.url("/jre/jre.zip");
         j.sha256_linux = test::sha256_of(std::string("PK\x03\x04\x14\x00rest", 10));
       },
       "Java runtime archive from " + world.url("/jre/jre.zip") +
           " is neither xz nor gzip: [50, 4b, 03, 04, 14, 00]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto spec = manifest.java;
    spec.major = 22;  // the unpacked runtime reports 21, so nothing on disk fits
    c.change(spec);
    auto r = ensure_java(java(), game, cache, spec);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind(c.error_start, 0), 0u) << r.error();
  }
}

TEST_F(LaunchStepsTest, TheLoaderBundleIsCheckedAgainstItsSidecarByteForByte) {
  const std::string sidecar = "/mirror/prebaked/neoforge-21.1.1-prebaked.tar.xz.sha256";
  const std::string bundle = test::read_file(work / "prebaked.tar.xz");
  struct Case {
    std::string label;
    std::optional<FakeResponse> answer;
    std::string error_start;
  };
  std::string upper = test::sha256_of(bundle);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Case cases[] = {
      {"no sidecar", FakeResponse::text(404, "no"), "NeoForge bundle SHA-256 missing ("},
      {"short digest", FakeResponse::text(200, "abc  file"), "NeoForge bundle SHA-256 missing ("},
      {"capitals", FakeResponse::text(200, upper + "\n"),
       "NeoForge bundle sha256 mismatch (expected " + upper + ", got " + test::sha256_of(bundle) +
           ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    world.put(sidecar, *c.answer);
    auto r = ensure_loader(files(), game, cache, manifest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text.rfind(c.error_start, 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(game / "versions"));
  }
  world.put(sidecar, test::sha256_of(bundle) + "  neoforge-21.1.1-prebaked.tar.xz\n");
  ASSERT_TRUE(ensure_loader(files(), game, cache, manifest));
  EXPECT_TRUE(fs::exists(game / "versions" / "neoforge-21.1.1" / "neoforge-21.1.1.json"));
  EXPECT_FALSE(fs::exists(cache / "neoforge-21.1.1-prebaked.tar.xz"));

  // Present: no request at all, and a missing launcher_profiles.json stays missing.
  fs::remove(game / "launcher_profiles.json");
  const std::size_t before = world.total_requests();
  ASSERT_TRUE(ensure_loader(files(), game, cache, manifest));
  EXPECT_EQ(world.total_requests(), before);
  EXPECT_FALSE(fs::exists(game / "launcher_profiles.json"));
}

TEST_F(LaunchStepsTest, AssetsArriveOnceAndAFailedObjectDoesNotStopTheLaunch) {
  ASSERT_TRUE(ensure_loader(files(), game, cache, manifest));
  auto versions = ensure_version_files(files(), game, manifest);
  ASSERT_TRUE(versions) << versions.error();
  const std::string broken = world.assets.begin()->first;
  world.put("/mirror/resources.test/" + broken.substr(0, 2) + "/" + broken,
            FakeResponse::text(404, "x"));
  app.clear();
  ASSERT_TRUE(ensure_assets(files(), game, versions->vanilla));
  std::vector<std::string> messages;
  for (const auto& e : app.events_named("sync-progress"))
    messages.push_back(json::parse_value(e.payload)->find("message")->as_string());
  EXPECT_EQ(messages.size(), 2u);  // done 1 and done 25 of 30
  EXPECT_TRUE(app.events_named("mc-log").empty());
  EXPECT_FALSE(fs::exists(game / "assets" / "objects" / broken.substr(0, 2) / broken));

  world.put("/mirror/resources.test/" + broken.substr(0, 2) + "/" + broken, world.assets[broken]);
  app.clear();
  ASSERT_TRUE(ensure_assets(files(), game, versions->vanilla));
  EXPECT_EQ(
      world.requests_starting("/mirror/" + world.config().mirrored_hosts.asset_resources + "/"),
      31u);
  app.clear();
  ASSERT_TRUE(ensure_assets(files(), game, versions->vanilla));
  auto last = app.events_named("sync-progress");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NE(last[0].payload.find("Ассеты уже в кеше"), std::string::npos);
}

TEST(McTunnel, CarriesBytesOverTlsCheckedAgainstTheVerifyName) {
  test::TestCertificateAuthority ca;
  test::TlsTestServer upstream(ca.issue("DNS:mc.test.example"));
  McTunnels tunnels(ca.certificate_pem());
  formats::TlsTunnel tls{"127.0.0.1", upstream.port(), "mc.test.example"};
  auto first = tunnels.start(tls);
  auto second = tunnels.start(tls);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  for (std::uint16_t port : {*first, *second}) {
    test::LoopbackClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.send("ping"));
    client.shutdown_send();
    auto got = client.read_to_end();
    EXPECT_EQ(got.data, "ping");
  }
  EXPECT_EQ(upstream.server_names(),
            (std::vector<std::string>{"mc.test.example", "mc.test.example"}));

  // A name the certificate is not for: the connection is closed, nothing is relayed.
  formats::TlsTunnel wrong{"127.0.0.1", upstream.port(), "other.example"};
  auto port = tunnels.start(wrong);
  ASSERT_TRUE(port);
  test::LoopbackClient client;
  ASSERT_TRUE(client.connect(*port));
  client.send("ping");
  EXPECT_EQ(client.read_to_end().data, "");
  tunnels.stop_all();
}

}  // namespace
}  // namespace omra::modpack
