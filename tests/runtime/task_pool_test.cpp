#include "runtime/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace omra::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, ShortJobDoesNotWaitBehindLongOnes) {
  TaskPool pool({"test", 64, 10s});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(pool.submit([&, gate] {
      ++started;
      gate.wait();
    }));
  }
  auto quick = pool.spawn([] { return 42; });
  // On the way out the gate's promise breaks, which lets the long jobs go.
  ASSERT_EQ(quick.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(quick.get(), 42);
  release.set_value();
  EXPECT_TRUE(pool.shutdown(5s));
  EXPECT_EQ(started.load(), 8);
}

TEST(TaskPool, QueuesBeyondTheCapAndRunsEverythingInTime) {
  TaskPool pool({"test", 2, 10s});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.submit([&, gate] {
      gate.wait();
      ++done;
    }));
  }
  EXPECT_LE(pool.threads(), 2u);
  release.set_value();
  auto last = pool.spawn([&] { return done.load(); });
  ASSERT_EQ(last.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pool.shutdown(5s));
  EXPECT_EQ(done.load(), 6);
}

TEST(TaskPool, IdleWorkersEndAndThePoolStillServes) {
  TaskPool pool({"test", 8, 50ms});
  // Four jobs that meet before they end, so four workers exist at once. A mutex and a
  // condition variable, not std::latch: the Windows build's library waits on atomics through a
  // fallback that can miss a wake-up, and a job left waiting held its worker for ever.
  std::mutex m;
  std::condition_variable met;
  int arrived = 0;
  for (int i = 0; i < 4; ++i)
    pool.submit([&] {
      std::unique_lock lock(m);
      if (++arrived == 4) met.notify_all();
      met.wait(lock, [&] { return arrived == 4; });
    });
  {
    std::unique_lock lock(m);
    met.wait(lock, [&] { return arrived == 4; });
  }
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (pool.threads() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_EQ(pool.run([] { return std::string("again"); }), "again");
}

TEST(TaskPool, AJobThatThrowsLeavesThePoolWorking) {
  TaskPool pool({"test", 1, 10s});
  pool.submit([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(pool.run([] { return 7; }), 7);
}

TEST(TaskPool, ShutdownDropsQueuedJobsAndRefusesNewOnes) {
  TaskPool pool({"test", 1, 10s});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> running;
  std::atomic<bool> second_ran{false};
  pool.submit([&, gate] {
    running.set_value();
    gate.wait();
  });
  ASSERT_EQ(running.get_future().wait_for(5s), std::future_status::ready);
  pool.submit([&] { second_ran = true; });

  // The running job holds its worker past the grace period.
  EXPECT_FALSE(pool.shutdown(20ms));
  EXPECT_FALSE(pool.submit([] {}));
  // A refused job given to `run` runs on the caller instead.
  EXPECT_EQ(pool.run([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
  release.set_value();
  EXPECT_TRUE(pool.shutdown(5s));
  EXPECT_FALSE(second_ran.load());
}

}  // namespace
}  // namespace omra::runtime

namespace omra::runtime {
namespace {

TEST(TaskPoolTryRun, AnExceptionBecomesTheErrorValue) {
  TaskPool pool({"try", 2, std::chrono::seconds(1)});
  auto ok = pool.try_run([]() -> std::expected<int, std::string> { return 7; });
  EXPECT_EQ(ok, (std::expected<int, std::string>(7)));
  auto thrown = pool.try_run(
      []() -> std::expected<int, std::string> { throw std::runtime_error("disk on fire"); });
  EXPECT_EQ(thrown, (std::expected<int, std::string>(std::unexpect, "disk on fire")));
}

}  // namespace
}  // namespace omra::runtime
