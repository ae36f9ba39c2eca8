// The folder an unpacking target writes into: a sandbox under the temp folder the run is
// given (TMPDIR), with the destination three folders deep, and the check after each input
// that nothing landed outside the destination, that the destination holds only plain files
// and folders, and that their content stays within the byte limit.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.hpp"

namespace omra::fuzz {

struct Sandbox {
  std::filesystem::path root;
  std::filesystem::path archive;
  std::filesystem::path dest;

  explicit Sandbox(std::string_view label) {
    namespace fs = std::filesystem;
    root = fs::temp_directory_path() / (std::string(label) + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    dest = root / "a" / "b" / "c" / "dest";
    archive = root / "a" / "b" / "c" / "input";
    fs::create_directories(dest.parent_path());
  }
  ~Sandbox() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  void write_archive(std::string_view bytes) const {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // The checks after one input; then the destination goes, ready for the next.
  void check_and_clear(std::uint64_t limit) const {
    namespace fs = std::filesystem;
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& p = it->path();
      auto rel = p.lexically_relative(root).string();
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
    fs::remove_all(dest, ec);
  }
};

}  // namespace omra::fuzz
