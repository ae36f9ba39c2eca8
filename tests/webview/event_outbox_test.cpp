#include "webview/event_outbox.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace omra::webview {
namespace {

// Lets the page take all that waits, one batch at a time: what reaches it, in order.
std::vector<std::string> delivered(EventOutbox& outbox) {
  std::vector<std::string> out;
  while (auto batch = outbox.next_batch()) {
    for (const auto& event : batch->events) out.push_back(event.name + ":" + event.payload_json);
    outbox.finished(batch->generation);
  }
  return out;
}

std::vector<std::string> payloads(const OutboxBatch& batch) {
  std::vector<std::string> out;
  for (const auto& event : batch.events) out.push_back(event.payload_json);
  return out;
}

TEST(EventOutbox, KeepsOrderAndDropsTheOldestPastTheByteBound) {
  struct Case {
    const char* what;
    std::size_t waiting_bytes;
    std::vector<std::pair<std::string, std::string>> pushed;
    std::vector<std::string> reached;
    std::uint64_t dropped;
  };
  // Each event counts its name and payload: "msg" with "1" is 4 bytes, "status" with "s" 7.
  const Case cases[] = {
      {"a quiet stream loses nothing and keeps its order across names",
       100,
       {{"msg", "1"}, {"status", "a"}, {"msg", "2"}, {"reply", "r"}, {"msg", "3"}},
       {"msg:1", "status:a", "msg:2", "reply:r", "msg:3"},
       0},
      {"a flooding name loses its own oldest, never another name's",
       15,
       {{"status", "s"}, {"msg", "1"}, {"msg", "2"}, {"msg", "3"}, {"msg", "4"}},
       {"status:s", "msg:3", "msg:4"},
       2},
      {"a quiet name's older event stays when it passes the bound: the flood gives way",
       20,
       {{"q", "1"}, {"flood", "1"}, {"flood", "2"}, {"flood", "3"}, {"q", "2"}},
       {"q:1", "flood:2", "flood:3", "q:2"},
       1},
      {"a name without an older event of its own makes the oldest of all give way",
       6,
       {{"a", "1"}, {"b", "1"}, {"c", "1"}, {"d", "1"}},
       {"b:1", "c:1", "d:1"},
       1},
      {"many events of one name below the bound all wait",
       1000,
       {{"x", "1"}, {"x", "2"}, {"x", "3"}, {"x", "4"}, {"x", "5"}, {"y", "1"}, {"x", "6"}},
       {"x:1", "x:2", "x:3", "x:4", "x:5", "y:1", "x:6"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EventOutbox outbox({.in_flight = 1, .batch_bytes = 1000, .waiting_bytes = c.waiting_bytes});
    std::size_t gave_way = 0;
    for (const auto& [name, payload] : c.pushed) gave_way += outbox.push(name, payload);
    EXPECT_EQ(gave_way, c.dropped);
    EXPECT_EQ(outbox.take_dropped(), c.dropped);
    EXPECT_EQ(outbox.take_dropped(), 0u);
    EXPECT_EQ(delivered(outbox), c.reached);
    EXPECT_EQ(outbox.waiting(), 0u);
  }
}

// The burst of a game's three log files read at once, or a page's own flood of lines: with
// the default bounds every line of 200 bytes arrives, in order, in a few evaluations.
TEST(EventOutbox, ABurstOfTwentyThousandLogLinesArrivesWhole) {
  EventOutbox outbox;
  constexpr int lines = 20000;
  for (int i = 0; i < lines; ++i) {
    std::string line = "\"[l2] " + std::to_string(i) + " ";
    line.resize(199, 'x');
    line += '"';
    ASSERT_EQ(outbox.push("mc-log", std::move(line)), 0u) << "line " << i;
  }
  EXPECT_EQ(outbox.take_dropped(), 0u);
  int next = 0;
  std::size_t evaluations = 0;
  while (auto batch = outbox.next_batch()) {
    ++evaluations;
    std::size_t bytes = 0;
    for (const auto& event : batch->events) {
      ASSERT_EQ(event.payload_json.rfind("\"[l2] " + std::to_string(next) + " ", 0), 0u);
      bytes += event.name.size() + event.payload_json.size();
      ++next;
    }
    EXPECT_LE(bytes, OutboxLimits{}.batch_bytes);
    outbox.finished(batch->generation);
  }
  EXPECT_EQ(next, lines);
  EXPECT_LT(evaluations, 40u) << "one evaluation per event would keep no page up";
}

TEST(EventOutbox, HoldsBatchesWhileEvaluationsAreOut) {
  // Two events of 4 bytes fill a batch of 8.
  EventOutbox outbox({.in_flight = 2, .batch_bytes = 8, .waiting_bytes = 100});
  for (const char* p : {"1", "2", "3", "4", "5"}) outbox.push("msg", p);
  auto first = outbox.next_batch();
  auto second = outbox.next_batch();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(payloads(*first), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(payloads(*second), (std::vector<std::string>{"3", "4"}));
  EXPECT_FALSE(outbox.next_batch().has_value());
  EXPECT_EQ(outbox.in_flight(), 2u);

  outbox.finished(first->generation);
  auto third = outbox.next_batch();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(payloads(*third), std::vector<std::string>{"5"});
  EXPECT_FALSE(outbox.next_batch().has_value());

  // An event larger than a batch goes alone, never held back.
  outbox.finished(second->generation);
  outbox.push("msg", std::string(20, 'b'));
  outbox.push("msg", "6");
  auto large = outbox.next_batch();
  ASSERT_TRUE(large.has_value());
  EXPECT_EQ(payloads(*large), std::vector<std::string>{std::string(20, 'b')});
}

TEST(EventOutbox, BoundsTheBytesThatWaitWhateverTheCount) {
  // A stream of mebibyte events into a page that takes none: without the bound a gigabyte
  // would wait.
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
  while (auto batch = outbox.next_batch()) {
    for (const auto& event : batch->events) {
      if (event.name == "chat-status") {
        ++status_seen;
      } else {
        kept.push_back(std::stoi(event.payload_json.substr(0, 4)));
      }
    }
    outbox.finished(batch->generation);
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
  EventOutbox outbox({.in_flight = 1, .batch_bytes = 1000, .waiting_bytes = 100});
  EXPECT_EQ(outbox.push("small", "1"), 0u);
  EXPECT_EQ(outbox.push("big", std::string(150, 'b')), 1u);
  EXPECT_EQ(delivered(outbox), std::vector<std::string>{"big:" + std::string(150, 'b')});

  outbox.push("big", std::string(150, 'b'));
  EXPECT_EQ(outbox.push("small", "2"), 1u);
  EXPECT_EQ(delivered(outbox), std::vector<std::string>{"small:2"});
}

TEST(EventOutbox, ANewDocumentDropsWhatWaitedForTheOldOneAndForgetsItsEvaluations) {
  EventOutbox outbox({.in_flight = 1, .batch_bytes = 5, .waiting_bytes = 100});
  outbox.push("msg", "ol");
  outbox.push("msg", "waiting");
  outbox.push("status", "waiting");
  const auto old_one = outbox.next_batch();
  ASSERT_TRUE(old_one.has_value());
  EXPECT_EQ(payloads(*old_one), std::vector<std::string>{"ol"});
  EXPECT_FALSE(outbox.next_batch().has_value());

  // The waiting events were sent before the new page listened: dropped and counted, not
  // handed to a page that finds no listener for them.
  EXPECT_EQ(outbox.restart(), 2u);
  EXPECT_EQ(outbox.waiting(), 0u);
  EXPECT_EQ(outbox.waiting_bytes(), 0u);
  EXPECT_EQ(outbox.restart(), 0u);

  // The old page's answer may never come: the window must not stall waiting for it.
  outbox.push("msg", "new");
  const auto new_one = outbox.next_batch();
  ASSERT_TRUE(new_one.has_value());
  EXPECT_EQ(payloads(*new_one), std::vector<std::string>{"new"});

  // A late answer of the old page does not free the new page's slot.
  outbox.finished(old_one->generation);
  EXPECT_EQ(outbox.in_flight(), 1u);
  outbox.push("msg", "later");
  EXPECT_FALSE(outbox.next_batch().has_value());
  outbox.finished(new_one->generation);
  EXPECT_TRUE(outbox.next_batch().has_value());
}

}  // namespace
}  // namespace omra::webview
