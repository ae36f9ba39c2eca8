// The safe unpacker on any archive bytes. The first byte picks the format, the rest is the
// archive; a 7z archive of solid LZMA2, LZMA or stored folders reaches our own 7z reader (its
// headers, the LZMA2 chunk cutter, the decoders and the positional writes), any other goes
// to libarchive. Whatever the entries say, nothing lands outside the destination: the sandbox the
// destination sits three folders deep in holds nothing else afterwards, the destination holds
// only plain files and folders, and their content stays within the byte limit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "archive/safe_extract.hpp"
#include "fuzz_check.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t limit = 64 << 10;

struct Sandbox {
  fs::path root;
  fs::path archive;
  fs::path dest;
  Sandbox() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path(tmp ? tmp : "/tmp");
    root = base / ("omra-fuzz-unpack-" + std::to_string(::getpid()));
    fs::remove_all(root);
    dest = root / "a" / "b" / "c" / "dest";
    archive = root / "a" / "b" / "c" / "input";
    fs::create_directories(dest.parent_path());
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Sandbox& sandbox() {
  static Sandbox s;
  return s;
}

void check_tree(const Sandbox& s) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(s.root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    auto rel = p.lexically_relative(s.root).string();
    bool expected = rel == "a" || rel == "a/b" || rel == "a/b/c" || rel == "a/b/c/input" ||
                    rel == "a/b/c/dest" || rel.rfind("a/b/c/dest/", 0) == 0;
    if (!expected) std::fprintf(stderr, "outside the destination: %s\n", rel.c_str());
    FUZZ_CHECK(expected);
    if (rel.rfind("a/b/c/dest/", 0) != 0) continue;
    struct stat st {};
    FUZZ_CHECK(::lstat(p.c_str(), &st) == 0);
    FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    FUZZ_CHECK((st.st_mode & 07000) == 0);
    if (S_ISREG(st.st_mode)) bytes += static_cast<std::uint64_t>(st.st_size);
  }
  FUZZ_CHECK(!ec);
  FUZZ_CHECK(bytes <= limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Sandbox& s = sandbox();
  using omra::archive::Format;
  const Format formats[] = {Format::seven_zip, Format::tar_xz, Format::tar_gz};
  Format format = formats[data[0] % 3];
  {
    std::ofstream out(s.archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }
  auto r = omra::archive::extract_archive(s.archive, s.dest, format, {limit});
  if (r) FUZZ_CHECK(r->bytes <= limit);
  check_tree(s);
  std::error_code ignored;
  fs::remove_all(s.dest, ignored);
  return 0;
}
