// A published client release whose program is the compiled stand-in for the game client,
// and a game folder's files as a snapshot to compare before and after a Play.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "fake_file_host.hpp"
#include "support/archive_fixture.hpp"

namespace omra::test {

inline ClientRelease playable_release() {
  ClientRelease release;
  release.version = "413.1";
  release.exe = "l2.exe";
  release.files = {{"l2.exe", read_file(OMRA_FAKE_L2_CLIENT)},
                   {"system/L2.dat", "data of the client"},
                   {"system/Textures/sky.utx", std::string(200000, 's')}};
  release.seed_files = {{"system/Option.ini", "[Video]\r\nGamma=1\r\n"}};
  return release;
}

// Every file under `folder` except the launcher's data folder, with its content.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::u8string name = std::filesystem::relative(e.path(), folder).generic_u8string();
    const std::string rel(name.begin(), name.end());
    if (rel == "omra" || rel.rfind("omra/", 0) == 0) continue;
    out[rel] = e.is_regular_file() ? read_file(e.path()) : "<folder>";
  }
  return out;
}

}  // namespace omra::test
