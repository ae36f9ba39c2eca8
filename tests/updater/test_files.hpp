// Small file helpers for the update tests: a fresh folder per test, whole-file reads and
// writes, and polling for what a detached process does.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace omra::test {

class TempFolder {
 public:
  explicit TempFolder(std::string_view tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes,
                std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
// The names in the folder.
std::set<std::string> entries(const std::filesystem::path& folder);
// Polls `done` every 20 ms; false when it is still false after `timeout`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace omra::test
