/*
 * Checks the life of long tasks, from spawn through abort to shutdown, first in the registry alone
 * and then in the Runtime that joins it with the thread pools. Each task gets an abort flag and is
 * expected to end once it is set; handles let a test watch or abort a single task, while shutdown
 * deals with all of them.
 */
#include "runtime/task_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "runtime/runtime.hpp"

namespace omra::runtime {
namespace {

using namespace std::chrono_literals;

TEST(TaskRegistry, AbortEndsATaskThatWaitsOnItsFlag) {
  TaskRegistry registry;
  std::atomic<bool> saw_abort{false};
  TaskHandle h = registry.spawn("stream", [&](const AbortFlag& flag) {
    flag.wait();
    saw_abort = true;
  });
  EXPECT_FALSE(h.finished());
  // The task waits on its flag without a limit, so it cannot have finished before the abort below.
  EXPECT_FALSE(h.wait_for(20ms));
  h.abort();
  EXPECT_TRUE(h.wait_for(5s));
  EXPECT_TRUE(h.finished());
  EXPECT_TRUE(saw_abort.load());
  EXPECT_EQ(h.name(), "stream");
}

TEST(TaskRegistry, ShutdownAbortsAndJoinsEveryTask) {
  TaskRegistry registry;
  std::vector<TaskHandle> handles;
  std::atomic<int> ended{0};
  for (int i = 0; i < 10; ++i) {
    handles.push_back(registry.spawn("relay", [&](const AbortFlag& flag) {
      while (!flag.wait_for(5ms)) {
      }
      ++ended;
    }));
  }
  // Dropping the handles leaves the tasks running under the registry.
  handles.clear();
  // The count is exact, since none of the ten loops can end before shutdown sets their flags.
  EXPECT_EQ(registry.running(), 10u);
  EXPECT_TRUE(registry.shutdown(5s));
  EXPECT_EQ(ended.load(), 10);
  EXPECT_EQ(registry.running(), 0u);

  bool ran = false;
  // After shutdown a spawn still returns a handle, but one that is already finished, and its
  // function is not run.
  TaskHandle late = registry.spawn("late", [&](const AbortFlag&) { ran = true; });
  EXPECT_TRUE(late.finished());
  EXPECT_FALSE(ran);
}

TEST(TaskRegistry, ShutdownReportsATaskThatIgnoresItsFlag) {
  TaskRegistry registry;
  std::atomic<bool> release{false};
  registry.spawn("stubborn", [&](const AbortFlag&) {
    while (!release) std::this_thread::sleep_for(1ms);
  });
  EXPECT_FALSE(registry.shutdown(20ms));
  // The task reads a local of this test, so it has to end before the test returns. The second
  // shutdown waits for that and shows that a failed one can be repeated.
  release = true;
  EXPECT_TRUE(registry.shutdown(5s));
}

TEST(TaskRegistry, FinishedTasksAreReaped) {
  TaskRegistry registry;
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(registry.spawn("short", [](const AbortFlag&) {}).wait_for(5s));
  // A task's end and its removal from the registry need not coincide, so the count is polled up to
  // a deadline.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (registry.running() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(registry.running(), 0u);
}

TEST(Runtime, ShutdownEndsPoolsAndLongTasksTogether) {
  Runtime rt;
  auto stream = rt.spawn_long("stream", [](const AbortFlag& flag) { flag.wait(); });
  EXPECT_EQ(rt.blocking().run([] { return 5; }), 5);
  EXPECT_EQ(rt.tasks().run([] { return 6; }), 6);
  // One call has to set the long task's flag and close the pools; the stream would otherwise wait
  // for ever.
  EXPECT_TRUE(rt.shutdown(5s));
  EXPECT_TRUE(stream.finished());
  EXPECT_FALSE(rt.tasks().submit([] {}));
}

}  // namespace
}  // namespace omra::runtime
