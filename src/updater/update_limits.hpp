// The fixed limits of the update check and install. Tests pass smaller ones so that the
// same code paths run without waiting minutes or holding hundreds of MiB.
#pragma once

#include <chrono>
#include <cstdint>

namespace omra::updater {

inline constexpr std::uint64_t mib = 1024 * 1024;

struct UpdateLimits {
  // One whole request for the release list, from connecting until its body has been read.
  std::chrono::milliseconds list_timeout = std::chrono::seconds(10);
  // The same for the launcher download.
  std::chrono::milliseconds download_timeout = std::chrono::seconds(300);
  // Neither an announced length nor the bytes received may go above this.
  std::uint64_t size_cap = 300 * mib;
  // At most one `update-progress` per this many bytes received, besides the first and last.
  std::uint64_t progress_step = 256 * 1024;
  // Between starting the swap and ending the process.
  std::chrono::milliseconds exit_delay = std::chrono::milliseconds(500);
};

}  // namespace omra::updater
