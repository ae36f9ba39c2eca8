#include "webview/event_outbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace omra::webview {
namespace {

// Pushes every event, then lets the page take all that wait: what reaches it, in order.
std::vector<std::string> delivered(EventOutbox& outbox) {
  std::vector<std::string> out;
  while (auto event = outbox.next()) {
    out.push_back(event->name + ":" + event->payload_json);
    outbox.finished(event->generation);
  }
  return out;
}

TEST(EventOutbox, KeepsOrderAndDropsTheOldestPastABound) {
  struct Case {
    const char* what;
    OutboxLimits limits;
    std::vector<std::pair<std::string, std::string>> pushed;
    std::vector<std::string> reached;
    std::uint64_t dropped;
  };
  const Case cases[] = {
      {"a quiet stream loses nothing and keeps its order across names",
       {1, 3, 10},
       {{"msg", "1"}, {"status", "a"}, {"msg", "2"}, {"reply", "r"}, {"msg", "3"}},
       {"msg:1", "status:a", "msg:2", "reply:r", "msg:3"},
       0},
      {"a flooding name loses its own oldest, never another name's",
       {1, 2, 10},
       {{"status", "s"}, {"msg", "1"}, {"msg", "2"}, {"msg", "3"}, {"msg", "4"}},
       {"status:s", "msg:3", "msg:4"},
       2},
      {"past the total the oldest of all gives way",
       {1, 5, 3},
       {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}},
       {"b:1", "c:1", "d:1"},
       1},
      {"a bound of one keeps the newest of each name",
       {1, 1, 10},
       {{"x", "1"}, {"y", "1"}, {"x", "2"}, {"y", "2"}},
       {"x:2", "y:2"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventOutbox outbox(c.limits);
    std::size_t gave_way = 0;
    for (const auto& [name, payload] : c.pushed) gave_way += outbox.push(name, payload);
    EXPECT_EQ(gave_way, c.dropped);
    EXPECT_EQ(outbox.take_dropped(), c.dropped);
    EXPECT_EQ(outbox.take_dropped(), 0u);
    EXPECT_EQ(delivered(outbox), c.reached);
    EXPECT_EQ(outbox.waiting(), 0u);
  }
}

TEST(EventOutbox, HoldsEventsWhileEvaluationsAreOut) {
  EventOutbox outbox({2, 100, 100});
  for (const char* p : {"1", "2", "3"}) outbox.push("msg", p);
  auto first = outbox.next();
  auto second = outbox.next();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(outbox.next().has_value());
  EXPECT_EQ(outbox.in_flight(), 2u);

  outbox.finished(first->generation);
  auto third = outbox.next();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->payload_json, "3");
  EXPECT_FALSE(outbox.next().has_value());
}

TEST(EventOutbox, BoundsTheBytesThatWaitWhateverTheCount) {
  // A stream of mebibyte events into a page that takes none: the count bounds alone would let
  // a gigabyte wait.
  EventOutbox outbox;
  constexpr std::size_t mib = std::size_t{1} << 20;
  constexpr std::size_t bound = OutboxLimits{}.waiting_bytes;
  constexpr int pushed = 4000;
  std::size_t gave_way = 0;
  std::size_t statuses = 0;
  for (int i = 0; i < pushed; ++i) {
    std::string payload(mib, 'x');
    payload.replace(0, std::to_string(i).size(), std::to_string(i));
    gave_way += outbox.push("chat-event", std::move(payload));
    if (i % 100 == 0) {
      outbox.push("chat-status", "\"open\"");
      ++statuses;
    }
    ASSERT_LE(outbox.waiting_bytes(), bound) << "after event " << i;
  }
  EXPECT_EQ(outbox.take_dropped(), gave_way);

  // The flooding name gave way, the quiet one lost nothing, and what is left of the flood is
  // its newest events, in order.
  std::size_t status_seen = 0;
  std::vector<int> kept;
  while (auto event = outbox.next()) {
    if (event->name == "chat-status") {
      ++status_seen;
    } else {
      kept.push_back(std::stoi(event->payload_json.substr(0, 4)));
    }
    outbox.finished(event->generation);
  }
  EXPECT_EQ(status_seen, statuses);
  ASSERT_EQ(kept.size(), pushed - gave_way);
  EXPECT_GE(kept.size(), bound / mib - 1);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], pushed - static_cast<int>(kept.size() - i));
  }
  EXPECT_EQ(outbox.waiting_bytes(), 0u);
}

TEST(EventOutbox, AnEventLargerThanTheByteBoundWaitsAlone) {
  EventOutbox outbox({1, 10, 10, 100});
  EXPECT_EQ(outbox.push("small", "1"), 0u);
  EXPECT_EQ(outbox.push("big", std::string(150, 'b')), 1u);
  EXPECT_EQ(delivered(outbox), std::vector<std::string>{"big:" + std::string(150, 'b')});

  outbox.push("big", std::string(150, 'b'));
  EXPECT_EQ(outbox.push("small", "2"), 1u);
  EXPECT_EQ(delivered(outbox), std::vector<std::string>{"small:2"});
}

TEST(EventOutbox, ANewDocumentDropsWhatWaitedForTheOldOneAndForgetsItsEvaluations) {
  EventOutbox outbox({1, 100, 100});
  outbox.push("msg", "old");
  outbox.push("msg", "waiting");
  outbox.push("status", "waiting");
  const auto old_one = outbox.next();
  ASSERT_TRUE(old_one.has_value());
  EXPECT_FALSE(outbox.next().has_value());

  // The waiting events were sent before the new page listened: dropped and counted, not
  // handed to a page that finds no listener for them.
  EXPECT_EQ(outbox.restart(), 2u);
  EXPECT_EQ(outbox.waiting(), 0u);
  EXPECT_EQ(outbox.waiting_bytes(), 0u);
  EXPECT_EQ(outbox.restart(), 0u);

  // The old page's answer may never come: the window must not stall waiting for it.
  outbox.push("msg", "new");
  const auto new_one = outbox.next();
  ASSERT_TRUE(new_one.has_value());
  EXPECT_EQ(new_one->payload_json, "new");

  // A late answer of the old page does not free the new page's slot.
  outbox.finished(old_one->generation);
  EXPECT_EQ(outbox.in_flight(), 1u);
  outbox.push("msg", "later");
  EXPECT_FALSE(outbox.next().has_value());
  outbox.finished(new_one->generation);
  EXPECT_TRUE(outbox.next().has_value());
}

}  // namespace
}  // namespace omra::webview
