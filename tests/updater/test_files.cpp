/*
 * Implements the file helpers shared by the update tests. They report few errors themselves: a
 * file that cannot be read gives an empty string, so a test notices through its comparison.
 */
#include "updater/test_files.hpp"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/remove_tree.hpp"

namespace omra::test {

TempFolder::TempFolder(std::string_view tag) {
  // Shared by all folders of the process, so two with the same tag still get different paths; the
  // process id separates concurrent test programs.
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("omra-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() { remove_tree(path_); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes,
                std::filesystem::perms perms) {
  {
    // The inner block closes the stream, so the bytes are flushed before the permissions change
    // and before a caller reads or starts the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::permissions(path, perms);
}

std::set<std::string> entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.insert(e.path().filename().string());
  return names;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so even a zero timeout polls once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace omra::test
