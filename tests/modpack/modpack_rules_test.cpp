// The pure rules of the modpack flow, each as a table.
#include <gtest/gtest.h>

#include "modpack/asset_index.hpp"
#include "modpack/game_files.hpp"
#include "modpack/game_options.hpp"
#include "modpack/game_process.hpp"
#include "modpack/java_command.hpp"
#include "modpack/java_runtime.hpp"
#include "modpack/mirror.hpp"
#include "modpack/modpack_launch.hpp"
#include "modpack/modpack_sync.hpp"
#include "support/archive_fixture.hpp"
#include "text/path_names.hpp"

namespace omra::modpack {
namespace {

namespace fs = std::filesystem;

// Later tests expect meta.example in the version manifest's address and libs.example as the
// default library host, so renaming either breaks those expectations too.
Mirror test_mirror() {
  return Mirror{"https://launcher.example/mirror",
                {"maven.example", "meta.example", "data.example", "libs.example", "lmeta.example",
                 "assets.example"}};
}

TEST(MirrorRule, RewritesOnlyTheSixHostsOverHttps) {
  const Mirror m = test_mirror();
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"https:/", "https:/"},
      {"https://libs.example/com/a/1/a-1.jar",
       "https://launcher.example/mirror/libs.example/com/a/1/a-1.jar"},
      {"https://meta.example/v1/x.json?k=v#f",
       "https://launcher.example/mirror/meta.example/v1/x.json?k=v#f"},
      {"HTTPS://libs.example/a", "HTTPS://libs.example/a"},
      {"http://libs.example/a", "http://libs.example/a"},
      {"https://libs.example", "https://libs.example"},
      {"https://meta.example:443/x", "https://meta.example:443/x"},
      {"https://cdn.libs.example/x", "https://cdn.libs.example/x"},
      {"https://Libs.example/x", "https://Libs.example/x"},
      {"https://other.example/x", "https://other.example/x"},
  };
  // Rewriting twice must equal rewriting once: launcher.example is not a mirrored host, so an
  // address already on the mirror passes through. Hosts match exactly, so a port, a subdomain, a
  // capital letter or a missing path slash leaves the address as it was.
  for (const auto& c : cases) {
    EXPECT_EQ(m.rewrite(c.in), c.out) << c.in;
    EXPECT_EQ(m.rewrite(m.rewrite(c.in)), c.out) << c.in;
  }
  EXPECT_EQ(m.version_manifest(),
            "https://launcher.example/mirror/meta.example/mc/game/version_manifest_v2.json");
}

TEST(ManifestLocation, EachChannelHasItsPath) {
  EXPECT_EQ(modpack_manifest_path(formats::Channel::stable),
            "/modpacks/create/latest/manifest.json");
  // Folder names do not follow the channel names (dev lives under create-v2), so the path cannot
  // be built from the channel's text.
  EXPECT_EQ(modpack_manifest_path(formats::Channel::beta),
            "/modpacks/create-beta/latest/manifest.json");
  EXPECT_EQ(modpack_manifest_path(formats::Channel::dev),
            "/modpacks/create-v2/latest/manifest.json");
}

TEST(JavaRules, MajorVersionFromTheVersionOutput) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> major;
  };
  // The number comes from quoted text, up to its first dot. A leading 1 gives way to the next
  // part, so "1.8.0_292" is 8, while "1" alone has no next part and yields nothing. "21-ea" is no
  // number, so the search goes on to the following quoted text and finds 17. A value beyond 32
  // bits, such as 99999999999, counts as unreadable.
  const Case cases[] = {
      {"openjdk version \"21.0.2\" 2024-01-16\n", 21},
      {"java version \"1.8.0_292\"\r\n", 8},
      {"openjdk version \"17\"", 17},
      {"Picked up _JAVA_OPTIONS: -Xmx1g\nopenjdk version \"21.0.1\"\n", 21},
      {"openjdk version \"21-ea\"\nopenjdk version \"17.0.1\"\n", 17},
      {"openjdk version \"21-ea\"\n", std::nullopt},
      {"version \"1\"\n", std::nullopt},
      {"version \"+21.0\"\n", 21},
      {"no quotes at all\n", std::nullopt},
      {"one \" quote only\n", std::nullopt},
      {"version \"99999999999.1\"\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_java_major(c.text), c.major) << c.text;
}

TEST(JavaRules, FolderNamesAndSearchPaths) {
  EXPECT_TRUE(java_folder_fits("jdk-21.0.2.13-hotspot", 21));
  EXPECT_TRUE(java_folder_fits("zulu21", 21));
  EXPECT_TRUE(java_folder_fits("JDK-21", 21));
  // The check compares text, not versions: a Java 8 folder ending in "-211" passes for 21, so a
  // fitting name does not prove the version.
  EXPECT_TRUE(java_folder_fits("jre-1.8.0-211", 21));
  EXPECT_FALSE(java_folder_fits("JDK21", 21));
  EXPECT_FALSE(java_folder_fits("jdk17", 21));

  using V = std::vector<std::string>;
  // Under the Windows rules quotes shield a semicolon and are then removed; under the Linux rules
  // a quote is an ordinary character of the path. Empty parts are dropped in both.
  EXPECT_EQ(split_search_path(R"(C:\a;"C:\b;c";;D:\d)", windows_rules),
            (V{"C:\\a", "C:\\b;c", "D:\\d"}));
  EXPECT_EQ(split_search_path("/usr/bin::/opt/\"x\"/bin", linux_rules),
            (V{"/usr/bin", "/opt/\"x\"/bin"}));
  EXPECT_EQ(local_java_path("/g", linux_rules), std::filesystem::path("/g/jre/bin/java"));
  EXPECT_EQ(local_java_path("g", windows_rules), std::filesystem::path("g/jre/bin/java.exe"));
}

TEST(PathRules, ExtrasModsAndPlainNames) {
  // Two dots in a row are refused anywhere, even in "a..b" where nothing climbs. A backslash
  // inside an extra's path is accepted, whereas a plain name may hold neither separator.
  for (const char* bad : {"", "a..b/c.txt", "/x", "\\x", "C:\\x", "c:x", "ok/../x", "a/\x01"}) {
    auto r = check_extra_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("extras: refusing unsafe path '") + bad + "'");
  }
  EXPECT_TRUE(check_extra_path("config/x.toml"));
  EXPECT_TRUE(check_extra_path("resourcepacks\\Pack.zip"));
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x", "a\nb"})
    EXPECT_FALSE(text::check_plain_name(bad)) << bad;
  EXPECT_TRUE(text::check_plain_name("mod-1.0.jar"));
}

TEST(ProgressRules, PercentsAndTheByteBar) {
  // Mods fill the range from 5 to 90: 1 of 4 gives 1 / 4 * 85 + 5 = 26.25. A total of 0 must give
  // the starting 5 and not a division by zero.
  EXPECT_FLOAT_EQ(mod_download_percent(0, 4), 5.0f);
  EXPECT_FLOAT_EQ(mod_download_percent(1, 4), 26.25f);
  EXPECT_FLOAT_EQ(mod_download_percent(3, 4), 68.75f);
  EXPECT_FLOAT_EQ(mod_download_percent(0, 0), 5.0f);
  EXPECT_FLOAT_EQ(library_percent(1, 3), 96.0f + 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(asset_percent(1, 30), 97.0f + 2.0f / 30.0f);
  EXPECT_FLOAT_EQ(asset_percent(1, 1), 99.0f);
  EXPECT_EQ(BundleBar::message(12345678, 512000000), "12.3 / 512.0 MB");
  BundleBar bar;
  // A report is due only once more than 262,144 bytes have arrived; exactly that many is still too
  // few.
  EXPECT_FALSE(bar.due(262144));
  EXPECT_TRUE(bar.due(262145));
  EXPECT_FLOAT_EQ(BundleBar::percent(100, 200), 50.0f);
  // Not clamped: a body past its size, or a size of 0 read as 1, passes 100.
  EXPECT_FLOAT_EQ(BundleBar::percent(300, 200), 150.0f);
  EXPECT_FLOAT_EQ(BundleBar::percent(300000, 1), 30000000.0f);
}

TEST(OptionsFile, ResourcePacksMerge) {
  using V = std::vector<std::string>;
  auto entry = [](std::string p) {
    return resource_pack_entry(formats::ExtraEntry{p, "", "", {}});
  };
  // The "resourcepacks" folder is replaced by "file", and a backslash counts as a separator.
  // Folder name and ".zip" ending are compared with case, so the variants below give no entry.
  EXPECT_EQ(entry("resourcepacks\\Pack.zip"), "file/Pack.zip");
  EXPECT_EQ(entry("resourcepacks/.zip"), "file/.zip");
  EXPECT_EQ(entry("resourcepacks/sub/x.zip"), "file/sub/x.zip");
  for (const char* none : {"ResourcePacks/x.zip", "resourcepacks/x.ZIP", "resourcepacks/x.txt"})
    EXPECT_EQ(entry(none), std::nullopt) << none;

  struct Case {
    std::string label, text;
    V wanted;
    std::optional<std::string> result;
  };
  // No result means the file needs no rewrite. Missing packs are appended in the wanted order,
  // each once, after the ones already listed. The lang line is written only when the file was
  // empty: the "one more" case has no lang and gains none. Rewritten text ends its lines with a
  // bare newline, whatever it used before.
  const Case cases[] = {
      {"empty file", "", {"file/P.zip"}, "lang:ru_ru\nresourcePacks:[\"file/P.zip\"]\n"},
      {"all present, loosely written",
       "lang:en_us\nresourcePacks: [ file/P.zip , \"vanilla\" ]\n",
       {"file/P.zip"},
       std::nullopt},
      {"one more",
       "resourcePacks:[\"vanilla\"]\nfov:1\n",
       {"file/P.zip", "file/P.zip"},
       "resourcePacks:[\"vanilla\",\"file/P.zip\"]\nfov:1\n"},
      {"empty list",
       "resourcePacks:[]",
       {"file/B.zip", "file/A.zip"},
       "resourcePacks:[\"file/B.zip\",\"file/A.zip\"]\n"},
      {"lang kept",
       "lang:de_de\r\nfov:1\r\n",
       {"file/P.zip"},
       "lang:de_de\nfov:1\nresourcePacks:[\"file/P.zip\"]\n"},
      {"nothing wanted", "x", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merge_resource_packs(c.text, c.wanted), c.result) << c.label;
  EXPECT_EQ(split_option_list(R"( "a b" ,,"c")"), (V{"a b", "c"}));
}

TEST(ServerList, OneServerInTheGamesFormat) {
  // The length is given because the bytes contain zeros, at which a plain literal would end: 36
  // fixed bytes, 9 for the name and 15 for the address. The literal is broken after \x0F since the
  // digits of the address would otherwise be read as part of that escape.
  std::string expected(
      "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01"
      "\x08\x00\x04name\x00\x09Quillmoor"
      "\x08\x00\x02ip\x00\x0F"
      "127.0.0.1:40001\x00\x00",
      36 + 9 + 15);
  EXPECT_EQ(servers_dat_bytes("127.0.0.1:40001"), expected);
  // The address length is stored in two bytes, so 65,535 is the longest that fits; one more gives
  // no file at all instead of a wrapped length.
  EXPECT_EQ(servers_dat_bytes(std::string(65535, 'h'))->size(), 36u + 9u + 65535u);
  EXPECT_EQ(servers_dat_bytes(std::string(65536, 'h')), std::nullopt);

  formats::ServerSpec server{"mc.example", 25565, std::nullopt};
  EXPECT_EQ(server_address(server, std::nullopt), "mc.example:25565");
  EXPECT_EQ(server_address(server, 40001), "127.0.0.1:40001");
}

TEST(CommandLine, PlaceholdersUuidHeapAndSplitting) {
  PlaceholderValues v{"${clientid}", "uuid",         "neoforge-1", "/g",           "/g/assets",
                      "17",          "/g/natives/1", "cp",         "/g/libraries", ":"};
  // The player name's value is itself "${clientid}", which a later pass turns into the launcher's
  // name. An unknown placeholder stays as written.
  EXPECT_EQ(substitute_placeholders("${auth_player_name}|${auth_access_token}|${unknown}", v),
            "quillmoor-launcher|0|${unknown}");
  // Each occurrence is replaced; a value a pass puts in is not replaced again by that pass,
  // only by the later ones.
  PlaceholderValues self = v;
  self.nickname = "<${auth_player_name}>";
  EXPECT_EQ(substitute_placeholders("${auth_player_name}${auth_player_name}x${${auth_xuid}}", self),
            "<${auth_player_name}><${auth_player_name}>x${0}");
  EXPECT_EQ(offline_uuid("Notch"), "b50ad385-829d-3141-a216-7e7d7539ba7f");
  // A value below 1024 is discarded for the default, not raised to 1024.
  EXPECT_EQ(heap_mb(1023, 3072), 3072u);
  EXPECT_EQ(heap_mb(1024, 3072), 1024u);
  EXPECT_EQ(heap_mb(std::nullopt, 3072), 3072u);
  using V = std::vector<std::string>;
  // The no-break space (C2 A0) separates words too. The literal is split because the "c" would
  // otherwise be taken as a hex digit of \xA0.
  EXPECT_EQ(split_white_space("  a\tb\xC2\xA0"
                              "c  "),
            (V{"a", "b", "c"}));
  EXPECT_EQ(split_white_space("   "), V{});
  EXPECT_EQ(merge_arguments({}, {"-cp", "x", "-cp"}), (V{"-cp", "x", "-cp"}));
  EXPECT_EQ(merge_arguments({"-a", "-a"}, {"-b", "-a", "-b"}), (V{"-a", "-a", "-b"}));
}

TEST(VersionRules, ArgumentAndLibraryRules) {
  struct Case {
    std::string label, rules;
    bool library, argument;
  };
  // A list starts out as refusing, and each rule that applies overwrites the answer, so the last
  // one decides; that is why an empty list refuses. A missing action allows, while any text other
  // than exactly "allow" refuses. An "arch" condition is ignored. Rules with "features" count for
  // libraries but are skipped for arguments, the one case where the two answers differ.
  const Case cases[] = {
      {"empty list", "[]", false, false},
      {"not a list", "{}", true, true},
      {"allow then disallow osx",
       R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true, true},
      {"allow other os only", R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
      {"this os, no action", R"([{"os":{"name":"linux"}}])", true, true},
      {"allow then disallow this os",
       R"([{"action":"allow"},{"action":"disallow","os":{"name":"linux"}}])", false, false},
      {"features", R"([{"action":"allow","features":{"x":true}}])", true, false},
      {"arch only", R"([{"action":"disallow","os":{"arch":"x86"}}])", false, false},
      {"arch allow", R"([{"action":"allow","os":{"arch":"x86"}}])", true, true},
      {"other action text", R"([{"action":"Allow"}])", false, false},
  };
  for (const auto& c : cases) {
    auto rules = json::parse_value(c.rules);
    ASSERT_TRUE(rules) << c.label;
    EXPECT_EQ(rules_allow(&*rules, "linux", false), c.library) << c.label;
    EXPECT_EQ(rules_allow(&*rules, "linux", true), c.argument) << c.label;
  }

  // Of these eight, four come through. Dropped are the empty path, the null artifact, the path
  // that climbs out and the library with an empty rule list. A name without a version is kept with
  // empty parts in its path. With neither url nor downloads, the address falls back to the default
  // library host and goes through the mirror.
  auto file = json::parse_value(R"({"libraries":[
    {"name":"com.example:lib:1.0"},
    {"name":"com.example:lib:1.0:natives","url":"https://repo.example///"},
    {"name":"com.example:lib"},
    {"name":"x:y:1","downloads":{"artifact":{"path":""}}},
    {"name":"x:y:2","downloads":{"artifact":null}},
    {"name":"x:y:3","downloads":{"artifact":{"path":"../up.jar","url":"https://libs.example/up.jar"}}},
    {"name":"x:y:4","downloads":{"artifact":{"path":"x/y.jar"}}},
    {"rules":[],"name":"x:y:5"}]})");
  ASSERT_TRUE(file);
  auto entries = library_entries(*file, test_mirror(), "linux");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, "com/example/lib/1.0/lib-1.0.jar");
  EXPECT_EQ(entries[0].url,
            "https://launcher.example/mirror/libs.example/com/example/lib/1.0/lib-1.0.jar");
  EXPECT_EQ(entries[1].path, "com/example/lib/1.0/lib-1.0-natives.jar");
  EXPECT_EQ(entries[1].url, "https://repo.example/com/example/lib/1.0/lib-1.0-natives.jar");
  EXPECT_EQ(entries[2].path, "com/example/lib//lib-.jar");
  EXPECT_EQ(entries[3].path, "x/y.jar");
  EXPECT_EQ(entries[3].url, std::nullopt);

  auto legacy = json::parse_value(R"({"minecraftArguments":"--a  b"})");
  // The old single-string form is split at white space and returned even though the "jvm" list was
  // asked for.
  EXPECT_EQ(collect_arguments(*legacy, "jvm", "linux"), (std::vector<std::string>{"--a", "b"}));
}

TEST(AssetIndexScan, ReadsNamesHashesAndSizesInNameOrderWithoutATree) {
  struct Case {
    std::string label, document;
    bool has_objects;
    std::vector<std::string> listed;  // "name hash size" per object, "-" for none
  };
  // Names sort by their UTF-8 bytes: Z (5A), a (61), é (C3 A9). A repeated key replaces the
  // earlier one entirely, so a second, empty "objects" leaves nothing of the first. A negative
  // size or a hash that is not text is treated as absent and does not fail the scan.
  const Case cases[] = {
      {"name order, last duplicate wins",
       R"({"objects":{"b":{"hash":"bb","size":2},"a":{"hash":"aa"},"b":{"hash":"cc","size":3}},"x":[1,{"y":null}]})",
       true,
       {"a aa -", "b cc 3"}},
      {"byte order",
       R"({"objects":{"\u00e9":{"hash":"e1"},"Z":{"hash":"5a"},"a":{"hash":"61"}}})",
       true,
       {"Z 5a -", "a 61 -", "\xC3\xA9 e1 -"}},
      {"escaped texts kept",
       R"({"objects":{"q\"q":{"hash":"\u0061b","size":-1}}})",
       true,
       {"q\"q ab -"}},
      {"entry without a text hash",
       R"({"objects":{"a":{"hash":7},"b":"x","c":{}}})",
       true,
       {"a - -", "b - -", "c - -"}},
      {"objects given twice", R"({"objects":{"a":{"hash":"aa"}},"objects":{}})", true, {}},
      {"no objects", R"({"other":{}})", false, {}},
      {"objects not an object", R"({"objects":[]})", false, {}},
      {"not an object", R"([{"objects":{}}])", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto index = scan_asset_index(c.document);
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(index->has_objects, c.has_objects);
    std::vector<std::string> listed;
    // by_name holds positions in objects; objects itself need not be in name order.
    for (std::uint32_t i : index->by_name) {
      const AssetObject& o = index->objects[i];
      listed.push_back(std::string(o.name) + " " + (o.has_hash() ? std::string(o.hash) : "-") +
                       " " + (o.has_size() ? std::to_string(o.size) : "-"));
    }
    EXPECT_EQ(listed, c.listed);
  }
  // The document must be well-formed as a whole, as the tree reader wants it.
  for (const char* bad : {R"({"objects":{"a":{"hash":"aa"}})", R"({"objects":{}} x)", ""}) {
    auto index = scan_asset_index(bad);
    ASSERT_FALSE(index) << bad;
    EXPECT_EQ(index.error(), json::parse_value(bad).error().message) << bad;
  }
}

TEST(AssetIndexScan, TheMissingListHasEachAbsentHashOnceInNameOrder) {
  test::ScratchFolder game{"omra-asset-index"};
  const std::string present(40, 'a');
  fs::create_directories(game / "assets/objects/aa");
  test::write_file(game.path() / "assets/objects/aa" / present, "x");
  // In name order: "a" (bb…) is absent and listed first, "b" (cc…) second, "c" is on disk, "d"
  // repeats b's hash, and "e" has a hash that is not listed. That leaves two.
  const std::string index = R"({"objects":{"d":{"hash":")" + std::string(40, 'c') +
                            R"(","size":5},"c":{"hash":")" + present + R"("},"b":{"hash":")" +
                            std::string(40, 'c') + R"("},"a":{"hash":")" + std::string(40, 'b') +
                            R"(","size":9},"e":{"hash":"zz"}}})";
  test::write_file(game / "index.json", index);
  auto missing = missing_assets(game.path(), game / "index.json");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->listed);
  ASSERT_EQ(missing->count(), 2u);
  EXPECT_EQ(missing->hash(0), std::string(40, 'b'));
  EXPECT_EQ(missing->size(0), 9u);
  // "b" comes before "d" and names the same object without a size.
  EXPECT_EQ(missing->hash(1), std::string(40, 'c'));
  EXPECT_EQ(missing->size(1), std::nullopt);

  // The scan alone tolerates an entry without a hash; here one such entry refuses the whole index.
  test::write_file(game / "index.json", R"({"objects":{"a":{"hash":"aa"},"b":{"size":1}}})");
  auto refused = missing_assets(game.path(), game / "index.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "asset hash missing");
}

TEST(CommandLine, LoaderArgumentsFirstThenEachNewVanillaOneOnce) {
  using List = std::vector<std::string>;
  EXPECT_EQ(merge_arguments({}, {"a", "a", "b"}), (List{"a", "a", "b"}));
  // The loader's own list is kept whole, repeats included. Of the vanilla one, "a" and "x" are
  // already there and the second "b" is a repeat, which leaves b and c. With no loader arguments
  // the vanilla list passes unchanged, as above.
  EXPECT_EQ(merge_arguments({"x", "a", "x"}, {"a", "b", "c", "b", "x"}),
            (List{"x", "a", "x", "b", "c"}));
}

TEST(GameOutput, LinesAreSplitAndDecodedLossily) {
  LineSplitter s;
  std::vector<std::string> lines;
  auto add = [&](const std::string& l) { lines.push_back(l); };
  // The three bytes after the first line wait for the newline in the next call. None of them forms
  // valid UTF-8 with its neighbour, so each becomes one replacement character. A carriage return
  // is removed only before a newline, which is why finish() hands over "after" with its own.
  s.feed("abc\r\n\xCF\xF0\xE8", add);
  s.feed("\n", add);
  s.feed("after\r", add);
  s.finish(add);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"abc", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "after\r"}));
  EXPECT_EQ(exit_debug_text(-1073741819), "Some(-1073741819)");
  EXPECT_EQ(exit_debug_text(std::nullopt), "None");
}

TEST(JoinTicketSession, LifetimeAddedToTheSecondClockRead) {
  int calls = 0;
  auto clock = [&] { return std::int64_t{1000 + calls++}; };
  // The counter makes the two reads visible: issued_at takes the first, 1000, and the expiry is
  // the second plus the lifetime, 1001 + 300 = 1301. A clock that reads 0 gives an expiry of 0,
  // not 300.
  auto s = session_from("Steve", formats::LoginResponse{"t", 300}, clock);
  EXPECT_EQ(s.issued_at, 1000);
  EXPECT_EQ(s.expires_at, 1301);
  auto before_1970 =
      session_from("Steve", formats::LoginResponse{"t", 300}, [] { return std::int64_t{0}; });
  EXPECT_EQ(before_1970.expires_at, 0);
}

}  // namespace
}  // namespace omra::modpack
