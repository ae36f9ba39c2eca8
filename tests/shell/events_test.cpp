/*
 * Sends progress reports and log lines to an app handle that records them, and compares the event
 * names and JSON payloads exactly. A progress report makes two events, sync-progress and then an
 * mc-log line with the launcher prefix, while task progress makes one. The last test swaps in a
 * handle whose sends throw, because a report must never break the work it describes.
 */
#include "shell/events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "json/value.hpp"
#include "support/recording_app_handle.hpp"

namespace omra::shell {
namespace {

using test::RecordedEvent;

TEST(ProgressEvents, ReportSendsProgressThenTheLogLine) {
  test::RecordingAppHandle app;
  report_progress(app, "manifest", 0.0f, "Получаю манифест L2…");
  report_progress_owned(app, "done", 100.0f, std::string("Готово"));
  EXPECT_EQ(app.events(),
            (std::vector<RecordedEvent>{
                {"", "sync-progress",
                 R"({"stage":"manifest","percent":0.0,"message":"Получаю манифест L2…"})"},
                {"", "mc-log", R"("[launcher] Получаю манифест L2…")"},
                {"", "sync-progress", R"({"stage":"done","percent":100.0,"message":"Готово"})"},
                {"", "mc-log", R"("[launcher] Готово")"},
            }));
}

// An empty message is still sent in both events, so the log line is the bare prefix with its
// trailing space.
TEST(ProgressEvents, EmptyMessage) {
  test::RecordingAppHandle app;
  report_progress(app, "tunnel", 50.0f, "");
  EXPECT_EQ(app.events(),
            (std::vector<RecordedEvent>{
                {"", "sync-progress", R"({"stage":"tunnel","percent":50.0,"message":""})"},
                {"", "mc-log", R"("[launcher] ")"},
            }));
}

TEST(ProgressEvents, PercentForms) {
  struct Case {
    float percent;
    const char* payload;
  };
  // The number is written in the shortest form that fits a float: 91.3f widened to double would
  // print as 91.30000305. Whole values keep a ".0", and NaN and infinity become null because JSON
  // has no way to write them.
  const Case cases[] = {
      {100.0f, R"({"percent":100.0,"message":"m"})"},
      {91.3f, R"({"percent":91.3,"message":"m"})"},
      {-1.0f, R"({"percent":-1.0,"message":"m"})"},
      {std::nanf(""), R"({"percent":null,"message":"m"})"},
      {INFINITY, R"({"percent":null,"message":"m"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::serialize_task_progress({c.percent, "m"}), c.payload);
  EXPECT_EQ(shell::serialize_sync_progress({"bundle", 91.3f, "x"}),
            R"({"stage":"bundle","percent":91.3,"message":"x"})");
}

TEST(ProgressEvents, TaskProgressAndItsClearing) {
  test::RecordingAppHandle app;
  report_task_progress(app, 12.5f, "Скачано 1 из 8 МБ");
  // Clearing is an ordinary task-progress event with percent -1.0 and an empty message, so a
  // listener has to treat -1 as "nothing running".
  clear_task_progress(app);
  EXPECT_EQ(app.events(),
            (std::vector<RecordedEvent>{
                {"", "task-progress", R"({"percent":12.5,"message":"Скачано 1 из 8 МБ"})"},
                {"", "task-progress", R"({"percent":-1.0,"message":""})"},
            }));
}

TEST(ProgressEvents, MessagesSurviveJsonUnchanged) {
  test::RecordingAppHandle app;
  // Holds a quote, backslashes, a newline, a tab and a control byte, all of which JSON must escape
  // inside a string.
  std::string message = "say \"hi\"\\ C:\\Games\nnext\tline\x01";
  report_progress(app, "mods", 1.0f, message);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  // Parses the payload back instead of comparing its text, so the test does not depend on which
  // escape form is chosen.
  auto progress = json::parse_value(events[0].payload);
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ(progress->find("message")->as_string(), message);
  auto line = json::parse_value(events[1].payload);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->as_string(), "[launcher] " + message);
}

TEST(ProgressEvents, LogLinesGoOutAsTheyAre) {
  test::RecordingAppHandle app;
  emit_log_line(app, "[l2] client started");
  EXPECT_EQ(app.events(), (std::vector<RecordedEvent>{{"", "mc-log", R"("[l2] client started")"}}));
}

// A window host whose sends fail loudly.
class ThrowingHandle : public test::RecordingAppHandle {
 public:
  // Throws from the send itself; the calls below must swallow it, as they have no result through
  // which to report it.
  void emit_all(const std::string&, const std::string&) override {
    throw std::runtime_error("gone");
  }
};

TEST(ProgressEvents, AFailedSendNeverReachesTheCaller) {
  ThrowingHandle app;
  EXPECT_NO_THROW(report_progress(app, "s", 1.0f, "m"));
  EXPECT_NO_THROW(report_task_progress(app, 1.0f, "m"));
  EXPECT_NO_THROW(clear_task_progress(app));
  EXPECT_NO_THROW(emit_log_line(app, "m"));
}

}  // namespace
}  // namespace omra::shell
