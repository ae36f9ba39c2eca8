#include "runtime/turn_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/scope_exit.hpp"

namespace omra::runtime {
namespace {

using namespace std::chrono_literals;

void wait_until_queued(const TurnGate& gate, std::string_view key, std::size_t count) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (gate.queued(key) < count && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(gate.queued(key), count);
}

TEST(TurnGate, OneHolderPerKeyInTheOrderTheyCame) {
  TurnGate gate;
  AbortFlag never;
  auto first = gate.wait_turn("/data/game", never);
  ASSERT_TRUE(first);

  // Another key never waits for this one.
  EXPECT_TRUE(gate.wait_turn("/data/game-beta", never));

  std::mutex mutex;
  std::vector<int> order;
  // Ends the waits of a gate that never hands the turn on, so that the test fails rather
  // than waits for ever.
  AbortFlag give_up;
  std::vector<std::future<bool>> waiters;
  test::ScopeExit release([&] {
    first.reset();
    give_up.abort();
  });
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&, i] {
      auto turn = gate.wait_turn("/data/game", give_up);
      if (!turn) return false;
      std::lock_guard lock(mutex);
      order.push_back(i);
      return true;
    }));
    wait_until_queued(gate, "/data/game", static_cast<std::size_t>(i + 2));
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  first.reset();
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(gate.queued("/data/game"), 0u);
}

TEST(TurnGate, AnAbortedWaiterGivesItsPlaceBack) {
  TurnGate gate;
  AbortFlag never;
  auto holder = gate.wait_turn("game", never);
  ASSERT_TRUE(holder);

  AbortFlag middle_abort;
  auto middle = std::async(std::launch::async,
                           [&] { return gate.wait_turn("game", middle_abort).has_value(); });
  AbortFlag last_abort;
  std::future<bool> last;
  // Every waiter is let go before its future is destroyed, which waits for it: a broken
  // abort fails the assertion below instead of holding the test program.
  test::ScopeExit release([&] {
    middle_abort.abort();
    last_abort.abort();
    holder.reset();
  });
  wait_until_queued(gate, "game", 2);
  last = std::async(std::launch::async,
                    [&] { return gate.wait_turn("game", last_abort).has_value(); });
  wait_until_queued(gate, "game", 3);

  middle_abort.abort();
  ASSERT_EQ(middle.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(middle.get());
  EXPECT_EQ(gate.queued("game"), 2u);

  // The one behind the aborted waiter gets the turn when the holder lets go.
  holder.reset();
  ASSERT_EQ(last.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(last.get());
  EXPECT_EQ(gate.queued("game"), 0u);
}

TEST(TurnGate, AFlagAbortedBeforeTheWaitGetsNoTurnEvenWhenFree) {
  TurnGate gate;
  AbortFlag aborted;
  aborted.abort();
  EXPECT_FALSE(gate.wait_turn("game", aborted));
  EXPECT_EQ(gate.queued("game"), 0u);
  AbortFlag never;
  EXPECT_TRUE(gate.wait_turn("game", never));
}

}  // namespace
}  // namespace omra::runtime
