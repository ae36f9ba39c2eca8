/*
 * Runs a table of names through is_valid_event_name and compares each verdict with the expected
 * one.
 */
#include "webview/event_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace omra::webview {
namespace {

TEST(EventName, AcceptsTheNamesTheLauncherSendsAndNothingThatCouldMeanSomethingElse) {
  struct Case {
    // A std::string, not a C string, so the name with a zero byte inside keeps all three bytes.
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"sync-progress", true},
      {"chat-event", true},
      {"mc-log", true},
      {"plugin:ns/Name_2", true},
      {"", false},
      {"chat event", false},
      {"a.b", false},
      {"a\"b", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"событие", false},
      {"\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_event_name(c.name), c.valid);
  }
}

}  // namespace
}  // namespace omra::webview
