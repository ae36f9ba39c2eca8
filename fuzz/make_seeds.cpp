// make-unpack-seeds FOLDER [SEVEN_ZIP_FOLDER [VERSION_FILES_FOLDER]]: writes the seed archives of
// the unpacker target, each one byte naming the format (0 7z, 1 tar.xz, 2 tar.gz, as in the target)
// followed by the archive. The entries are the hostile kinds a published archive could
// carry: names that climb out, absolute and drive names, names Windows rewrites, links out of
// the destination and writes through them, hard links, devices, pipes, and content past the
// byte limit.
//
// With SEVEN_ZIP_FOLDER it also writes the seeds of the 7z reader's target: archives packed
// by `7zz` in the shapes a publisher makes (solid LZMA2 in several blocks, LZMA, stored,
// packed and plain headers, one folder per file, empty, folders only), each cut into that
// target's input: a flag byte, the header length, the packed streams, the header.
//
// With VERSION_FILES_FOLDER it also writes the seeds of the version-file readers' target:
// the loader's and the vanilla game's version files of the modpack tests' world and the
// shapes the rule tables of those tests use, each pair as loader, a zero byte, vanilla.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Entry {
  mode_t type;  // AE_IF*
  std::string name;
  std::string content;  // file content, or the link target
  bool hard = false;
};

Entry file_entry(std::string name, std::string content) {
  return {AE_IFREG, std::move(name), std::move(content)};
}
Entry folder_entry(std::string name) { return {AE_IFDIR, std::move(name), {}}; }
Entry symlink_entry(std::string name, std::string target) {
  return {AE_IFLNK, std::move(name), std::move(target)};
}
Entry hardlink_entry(std::string name, std::string target) {
  return {AE_IFREG, std::move(name), std::move(target), true};
}

void check(struct archive* a, int r) {
  if (r < ARCHIVE_WARN)
    throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "libarchive");
}

// Returns the archive's bytes. `compression` picks the 7z coder (empty: the writer's LZMA).
std::string write_archive(int format, const std::vector<Entry>& entries,
                          const std::string& compression = {}) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> w(archive_write_new(),
                                                                   archive_write_free);
  struct archive* a = w.get();
  if (format == 0) {
    check(a, archive_write_set_format_7zip(a));
  } else {
    check(a, archive_write_set_format_pax_restricted(a));
    check(a, format == 1 ? archive_write_add_filter_xz(a) : archive_write_add_filter_gzip(a));
  }
  // The smallest dictionaries: the decoder clears its dictionary for every archive, and a
  // seed's dictionary size is what most mutated inputs keep.
  check(a, archive_write_set_options(a, "compression-level=0"));
  if (!compression.empty())
    check(a, archive_write_set_options(a, ("compression=" + compression).c_str()));
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  check(a, archive_write_open_memory(a, buffer.data(), buffer.size(), &used));
  for (const auto& e : entries) {
    std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                               archive_entry_free);
    archive_entry_copy_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_filetype(entry.get(), e.type);
    if (e.type == AE_IFLNK) archive_entry_copy_symlink(entry.get(), e.content.c_str());
    if (e.hard) archive_entry_copy_hardlink(entry.get(), e.content.c_str());
    if (e.type == AE_IFCHR) {
      archive_entry_set_rdevmajor(entry.get(), 1);
      archive_entry_set_rdevminor(entry.get(), 3);
    }
    bool has_data = e.type == AE_IFREG && !e.hard;
    if (has_data) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
    check(a, archive_write_header(a, entry.get()));
    if (has_data && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
  }
  check(a, archive_write_close(a));
  return std::string(buffer.data(), used);
}

void write_text(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint64_t le64(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i)
    v |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return v;
}

// A 7z archive as the 7z target's input; nothing when its header does not fit.
std::optional<std::string> seven_zip_input(const std::string& archive) {
  if (archive.size() < 32) return std::nullopt;
  std::uint64_t offset = le64(archive, 12), size = le64(archive, 20);
  if (size > 0xFFFF || 32 + offset + size > archive.size()) return std::nullopt;
  std::string out(1, '\0');
  out.push_back(static_cast<char>(size & 0xFF));
  out.push_back(static_cast<char>(size >> 8));
  out += archive.substr(32, static_cast<std::size_t>(offset));
  out += archive.substr(static_cast<std::size_t>(32 + offset), static_cast<std::size_t>(size));
  return out;
}

// Content that compresses to little: zeros with a marked line every 64 KiB.
std::string sparse_bytes(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t at = 0; at + 16 < size; at += 65536)
    std::snprintf(out.data() + at, 16, "%d:%zu", seed, at);
  return out;
}

int seven_zip_seeds(const fs::path& out) {
  fs::create_directories(out);
  fs::path work = fs::temp_directory_path() / ("omra-7z-seeds-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::path tree = work / "tree", big = work / "big", folders = work / "folders",
           empty = work / "empty";
  write_text(tree / "client" / "l2.exe", "MZ");
  write_text(tree / "client" / "system" / "a.ini", "[a]\nkey=value\n");
  write_text(tree / "client" / "zero.bin", "");
  write_text(tree / "client" / "system" / "b.dat", sparse_bytes(20000, 1));
  fs::create_directories(tree / "client" / "empty");
  write_text(big / "one.bin", sparse_bytes(3u << 20, 2));
  write_text(big / "two.bin", sparse_bytes(2u << 20, 3));
  fs::create_directories(folders / "a" / "b" / "c");
  fs::create_directories(folders / "d");
  fs::create_directories(empty);
  struct Shape {
    fs::path source;
    std::string switches;
  };
  const Shape shapes[] = {
      {big, "-m0=lzma2:d=256k -mx1 -ms=on -mmt4 -mhc=off"},
      {big, "-m0=lzma2:d=256k -mx1 -ms=on -mmt4"},
      {tree, "-m0=lzma2 -mx1 -ms=on -mhc=off"},
      {tree, "-m0=lzma2 -mx1 -ms=on"},
      {tree, "-m0=lzma -mx1 -ms=on -mhc=off"},
      {tree, "-m0=lzma -mx1 -ms=on"},
      {tree, "-m0=copy -mhc=off"},
      {tree, "-m0=lzma2 -mx1 -ms=off -mhc=off"},
      {folders, "-mhc=off"},
      {empty, "-mhc=off"},
  };
  int n = 0;
  for (const auto& shape : shapes) {
    fs::path archive = work / ("seed-" + std::to_string(n) + ".7z");
    std::string command = "cd '" + shape.source.string() + "' && 7zz a -bso0 -bse0 -bsp0 -t7z " +
                          shape.switches + " '" + archive.string() + "' . >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "7zz cannot pack %s (%s); seed left out\n",
                   shape.source.filename().c_str(), shape.switches.c_str());
      continue;
    }
    if (auto input = seven_zip_input(read_bytes(archive)))
      std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary) << *input;
  }
  fs::remove_all(work);
  std::printf("%d 7z reader seeds\n", n);
  return 0;
}

// The loader's and the vanilla version file of the modpack tests' world, with the rule and
// coordinate shapes of their tables beside them.
int version_file_seeds(const fs::path& out) {
  fs::create_directories(out);
  const std::string loader =
      R"({"id":"neoforge-21.1.1","inheritsFrom":"1.21.1",)"
      R"("mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
      R"("arguments":{"jvm":["-Dloader.dir=${library_directory}","-cp","${classpath}"],)"
      R"("game":["--launchTarget","forgeclient"]},)"
      R"("libraries":[{"name":"net.neoforged:loader:1.0","downloads":{"artifact":{)"
      R"("path":"net/neoforged/loader/1.0/loader-1.0.jar",)"
      R"("url":"https://maven.test/net/neoforged/loader/1.0/loader-1.0.jar",)"
      R"("sha1":"0123456789abcdef0123456789abcdef01234567"}}},)"
      R"({"name":"net.neoforged:fancymodloader:2.0","url":"https://maven.test/releases/"}]})";
  const std::string vanilla =
      R"({"id":"1.21.1","mainClass":"net.minecraft.client.main.Main",)"
      R"("assetIndex":{"id":"17","url":"https://meta.test/v1/packages/index-17.json"},)"
      R"("downloads":{"client":{"url":"https://data.test/v1/objects/client.jar","size":16}},)"
      R"("libraries":[)"
      R"({"name":"com.example:lib:1.0","downloads":{"artifact":{"path":"com/example/lib/1.0/lib-1.0.jar",)"
      R"("url":"https://libraries.test/com/example/lib/1.0/lib-1.0.jar","size":21}}},)"
      R"({"name":"org.example:natives-windows:2.0","rules":[{"action":"allow","os":{"name":"windows"}}],)"
      R"("downloads":{"artifact":{"path":"org/example/natives-windows/2.0/n.jar","url":"https://libraries.test/n.jar"}}},)"
      R"({"name":"org.maven:plain:3.0"},)"
      R"({"name":"bad:escape:1","downloads":{"artifact":{"path":"../../escape.jar","url":"https://libraries.test/e.jar"}}}],)"
      R"("arguments":{"game":["--username","${auth_player_name}","--version","${version_name}",)"
      R"("--gameDir","${game_directory}","--assetsDir","${assets_root}","--assetIndex","${assets_index_name}",)"
      R"("--uuid","${auth_uuid}","--accessToken","${auth_access_token}",)"
      R"({"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"}],)"
      R"("jvm":[{"rules":[{"action":"allow","os":{"name":"linux"}}],"value":["-Dos.name.rule=linux"]},)"
      R"("-Djava.library.path=${natives_directory}","-cp","${classpath}"]}})";
  // One argument and one library per row of the rule tables, and the coordinate shapes.
  const std::string rules =
      R"({"arguments":{"jvm":[)"
      R"({"rules":[],"value":"empty"},{"rules":{},"value":"not-a-list"},)"
      R"({"rules":[{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}],"value":["a","b"]},)"
      R"({"rules":[{"action":"allow","os":{"name":"osx"}}],"value":"osx-only"},)"
      R"({"rules":[{"os":{"name":"windows"}}],"value":"no-action"},)"
      R"({"rules":[{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}],"value":"overridden"},)"
      R"({"rules":[{"action":"allow","features":{"x":true}}],"value":"features"},)"
      R"({"rules":[{"action":"disallow","os":{"arch":"x86"}}],"value":"arch"},)"
      R"({"rules":[{"action":"Allow"}],"value":"other-action"},7,null,"plain","${unknown}"],)"
      R"("game":"not a list"},)"
      R"("minecraftArguments":"--a  b\t\u00a0c",)"
      R"("libraries":[{"name":"com.example:lib:1.0"},)"
      R"({"name":"com.example:lib:1.0:natives","url":"https://repo.test///"},)"
      R"({"name":"com.example:lib"},)"
      R"({"name":"x:y:1","downloads":{"artifact":{"path":""}}},)"
      R"({"name":"x:y:2","downloads":{"artifact":null}},)"
      R"({"name":"x:y:3","downloads":{"artifact":{"path":"..\\up.jar","url":"https://libraries.test/up.jar"}}},)"
      R"({"name":"x:y:4","downloads":{"artifact":{"path":"x/y.jar"}}},)"
      R"({"name":"x:y:5","rules":[]},{"name":"..:y:6"},{"name":"C:y:7"},)"
      R"({"name":"x:y:8","url":"https://libraries.test"}]})";
  const std::string legacy =
      R"({"minecraftArguments":"--username ${auth_player_name} --session ${auth_session}  --uuid ${auth_uuid}"})";
  const std::string repeats =
      R"({"arguments":{"jvm":["-cp","x","-cp","${${clientid}}"],"game":[]}})";
  const std::pair<std::string, std::string> pairs[] = {
      {loader, vanilla}, {rules, legacy}, {repeats, vanilla}, {legacy, repeats}, {"{}", rules}};
  int n = 0;
  for (const auto& [first, second] : pairs) {
    std::string seed = first;
    seed.push_back('\0');
    seed += second;
    std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary) << seed;
  }
  std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary) << vanilla;
  std::printf("%d version file seeds\n", n);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr,
                 "usage: make-unpack-seeds FOLDER [SEVEN_ZIP_FOLDER [VERSION_FILES_FOLDER]]\n");
    return 2;
  }
  if (argc >= 3 && seven_zip_seeds(argv[2]) != 0) return 1;
  if (argc == 4 && version_file_seeds(argv[3]) != 0) return 1;
  fs::path out = argv[1];
  fs::create_directories(out);
  const std::vector<std::vector<Entry>> sets = {
      std::vector<Entry>{folder_entry("client/"), file_entry("client/l2.exe", "MZ"),
                         file_entry("client/system/a.ini", "[a]")},
      std::vector<Entry>{file_entry("good", "1"), file_entry("../escape", "x"),
                         file_entry("a/../../escape", "x")},
      std::vector<Entry>{file_entry("a\\..\\..\\escape", "x"),
                         file_entry("/tmp/omra-fuzz-abs", "x"), file_entry("C:escape", "x")},
      std::vector<Entry>{file_entry("dir./x", "x"), file_entry(".. /x", "x"),
                         file_entry("sub/nul.txt", "x"), file_entry("COM1", "x")},
      std::vector<Entry>{symlink_entry("link", "../../.."), file_entry("link/escape", "x")},
      std::vector<Entry>{symlink_entry("up", "/tmp"), folder_entry("up/x/")},
      std::vector<Entry>{file_entry("target", "t"), hardlink_entry("hard", "target"),
                         hardlink_entry("out", "../../outside")},
      std::vector<Entry>{Entry{static_cast<mode_t>(AE_IFCHR), "dev", {}},
                         Entry{static_cast<mode_t>(AE_IFIFO), "pipe", {}}},
      std::vector<Entry>{file_entry("zeros1", std::string(40000, '\0')),
                         file_entry("zeros2", std::string(40000, '\0'))},
      std::vector<Entry>{folder_entry("x/"), file_entry("x", "file over folder"),
                         file_entry("x/y", "y")},
      std::vector<Entry>{file_entry("./a/./b/c", "c"), file_entry("a//b//d", "d"),
                         folder_entry("./")},
  };
  int n = 0;
  // Each 7z set also comes with LZMA2 and stored folders, the shapes our own 7z reader takes
  // (with LZMA); the others go through libarchive.
  struct Kind {
    int format;
    std::string compression;
  };
  const Kind kinds[] = {{0, ""}, {0, "lzma2"}, {0, "store"}, {1, ""}, {2, ""}};
  for (const auto& entries : sets) {
    for (const auto& kind : kinds) {
      std::string bytes;
      try {
        bytes = write_archive(kind.format, entries, kind.compression);
      } catch (const std::exception& e) {
        continue;  // a writer that cannot store a kind (devices in 7z) skips that seed
      }
      std::ofstream(out / ("seed-" + std::to_string(n++)), std::ios::binary)
          << static_cast<char>(kind.format) << bytes;
    }
  }
  std::printf("%d seeds\n", n);
  return 0;
}
