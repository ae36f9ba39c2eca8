// Thread starts the system refuses, on demand: the first `allowed` starts are granted and the
// rest fail the way std::thread fails when the system has no thread (or no memory) to give.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/thread_group.hpp"

namespace omra::test {

// `starts` counts every start asked for, granted or not.
inline runtime::ThreadGroup::Starter refusing_after(
    std::size_t allowed,
    std::shared_ptr<std::atomic<std::size_t>> starts =
        std::make_shared<std::atomic<std::size_t>>(0),
    bool out_of_memory = false) {
  return [allowed, starts = std::move(starts), out_of_memory](std::function<void()> body) {
    if ((*starts)++ >= allowed) {
      if (out_of_memory) throw std::bad_alloc();
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
}

}  // namespace omra::test
