/*
 * Hands out thread starts that run out after a set number, and checks that the work goes on with
 * the threads that did start. run_on_threads also runs the body on the calling thread and returns
 * the number of runs, while ThreadGroup joins its threads when it goes out of scope.
 */
#include "runtime/thread_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/thread_starts.hpp"

namespace omra::runtime {
namespace {

TEST(RunOnThreads, GoesOnWithTheThreadsThatStartedAndJoinsEveryOne) {
  struct Case {
    const char* label;
    std::size_t count;
    std::size_t allowed;  // starts the system grants
    bool out_of_memory;
    // The caller's own run counts, so this is the smaller of count and allowed + 1: four asked
    // with one start granted gives 2.
    std::size_t ran;
  };
  const Case cases[] = {
      {"all start", 4, 100, false, 4},
      // A refusal after one thread is running: that one is still joined, not destroyed.
      {"second refused", 4, 1, false, 2},
      {"none starts", 4, 0, false, 1},
      {"no memory for the second", 4, 1, true, 2},
      {"one asked", 1, 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::atomic<std::size_t> begun{0};
    std::atomic<std::size_t> ended{0};
    std::atomic<bool> off_caller{false};
    const auto caller = std::this_thread::get_id();
    const std::size_t ran = run_on_threads(
        c.count,
        [&] {
          ++begun;
          if (std::this_thread::get_id() != caller) off_caller = true;
          std::this_thread::yield();
          ++ended;
        },
        test::refusing_after(c.allowed, std::make_shared<std::atomic<std::size_t>>(0),
                             c.out_of_memory));
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(begun.load(), c.ran);
    EXPECT_EQ(ended.load(), c.ran);  // every run has returned
    EXPECT_EQ(off_caller.load(), c.ran > 1);
  }
}

TEST(ThreadGroup, AnEarlyExitStillJoinsWhatStarted) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  {
    ThreadGroup group(test::refusing_after(1));
    ASSERT_TRUE(group.start([&] {
      while (!release) std::this_thread::yield();
      finished = true;
    }));
    EXPECT_FALSE(group.start([] {}));
    // The refused start adds nothing to the size.
    EXPECT_EQ(group.size(), 1u);
    // Must come before the scope ends: the group's destructor joins a thread that spins until it
    // sees this flag.
    release = true;
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace omra::runtime
