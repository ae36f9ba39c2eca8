/*
 * Checks that an abort wakes waiting threads, runs registered callbacks once and cannot race with
 * their removal. Copies of a flag share one state: the threads here capture it by value, and their
 * abort is seen through the original.
 */
#include "runtime/abort_flag.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace omra::runtime {
namespace {

using namespace std::chrono_literals;

TEST(AbortFlag, WakesASleeperAtOnce) {
  AbortFlag flag;
  EXPECT_FALSE(flag.wait_for(10ms));
  auto start = std::chrono::steady_clock::now();
  std::thread t([flag] {
    std::this_thread::sleep_for(20ms);
    flag.abort();
  });
  EXPECT_TRUE(flag.wait_for(10s));
  // Well below the 10 s wait, so the abort must have ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
  EXPECT_TRUE(flag.aborted());
  EXPECT_TRUE(flag.wait_for(0ms));
}

TEST(AbortFlag, CallbacksRunOnceAndOnlyWhileRegistered) {
  AbortFlag flag;
  int kept = 0, dropped = 0;
  auto keep = flag.on_abort([&] { ++kept; });
  {
    // The registration lasts as long as the returned object, so this one ends with the block,
    // before the abort.
    auto gone = flag.on_abort([&] { ++dropped; });
  }
  flag.abort();
  flag.abort();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto after = flag.on_abort([&] { ++late; });
  EXPECT_EQ(late, 1);  // already aborted: runs at once
}

TEST(AbortFlag, UnregisteringWaitsForARunningCallback) {
  AbortFlag flag;
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  auto cb = std::make_unique<AbortCallback>(flag.on_abort([&] {
    entered.set_value();
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread aborter([flag] { flag.abort(); });
  // The wait has a limit so that a callback that never starts fails the test instead of hanging
  // it. The result is reported after the join, because destroying a joinable thread ends the
  // program.
  const bool ran = entered.get_future().wait_for(5s) == std::future_status::ready;
  cb.reset();  // must not return while the callback still runs
  if (ran) EXPECT_TRUE(finished.load());
  aborter.join();
  EXPECT_TRUE(ran) << "the abort never ran the callback";
}

}  // namespace
}  // namespace omra::runtime
