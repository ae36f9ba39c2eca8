// The shutdown wait the pools share: up to `grace` for their threads to end, or for as long
// as it takes when the grace is milliseconds::max().
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace omra::runtime::detail {

template <class Ended>
bool wait_for_end(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  std::chrono::milliseconds grace, Ended ended) {
  if (grace == std::chrono::milliseconds::max())
    cv.wait(lock, ended);
  else
    cv.wait_for(lock, grace, ended);
  return ended();
}

}  // namespace omra::runtime::detail
