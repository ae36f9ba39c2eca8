#include "tunnel/relay_thread.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace omra::tunnel {
namespace {

using namespace std::chrono_literals;

// The processor time the calling thread has used so far.
std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A context run by `run_relay_context` on a thread of its own, as the relay runs its two.
class Runner {
 public:
  explicit Runner(std::chrono::microseconds idle_poll)
      : thread_([this, idle_poll] { run_relay_context(io_, idle_poll); }) {}
  ~Runner() { stop(); }

  // Runs `f` on the runner's thread and waits for its result. A thread that does not run it
  // within 10 s ends the test program, naming the test, rather than holding it to CTest's
  // limit: the task refers to this frame.
  template <class F>
  auto on_thread(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    if (result.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the runner's thread did not run the task within 10 s";
      std::fflush(stdout);
      std::abort();
    }
    return result.get();
  }

  // How long the thread took to end after the stop.
  std::chrono::steady_clock::duration stop() {
    const auto before = std::chrono::steady_clock::now();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    return std::chrono::steady_clock::now() - before;
  }

  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::thread thread_;
};

const std::chrono::microseconds windows[] = {0us, 200us, 5000us};

TEST(RunRelayContext, RunsWorkPostedWhileAsleepAndWhileLooking) {
  for (auto window : windows) {
    Runner runner(window);
    // Asleep: nothing has come for far longer than the window.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runner.on_thread([] { return 1; }), 1) << window.count();
    // Straight after that one, while the thread still looks for more.
    EXPECT_EQ(runner.on_thread([] { return 2; }), 2) << window.count();
    // A chain of handlers that each post the next, all run in order.
    std::atomic<int> ran{0};
    std::promise<void> all;
    std::function<void()> next = [&] {
      if (++ran == 1000) return all.set_value();
      asio::post(runner.io(), next);
    };
    asio::post(runner.io(), next);
    EXPECT_EQ(all.get_future().wait_for(10s), std::future_status::ready) << window.count();
    EXPECT_EQ(ran.load(), 1000) << window.count();
  }
}

// A thread that keeps looking after its work has stopped coming would take a whole processor
// from the game beside it.
TEST(RunRelayContext, AnIdleThreadSleepsOnceTheWindowHasPassed) {
  for (auto window : windows) {
    Runner runner(window);
    // Busy first, so that the thread goes idle while looking.
    for (int i = 0; i < 100; ++i) runner.on_thread([] { return 0; });
    const auto cpu_before = runner.on_thread(thread_cpu_time);
    std::this_thread::sleep_for(300ms);
    const auto used = runner.on_thread(thread_cpu_time) - cpu_before;
    EXPECT_LT(used, 60ms) << "window " << window.count() << " µs";
  }
}

TEST(RunRelayContext, StopEndsTheThreadAtOnceAsleepOrLooking) {
  for (auto window : windows) {
    {
      Runner asleep(window);
      std::this_thread::sleep_for(20ms);
      EXPECT_LT(asleep.stop(), 1s) << window.count();
    }
    {
      Runner looking(window);
      looking.on_thread([] { return 0; });
      EXPECT_LT(looking.stop(), 1s) << window.count();
    }
  }
}

}  // namespace
}  // namespace omra::tunnel
