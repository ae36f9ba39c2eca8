// Progress and log lines sent to every window. None of these routines fails: a send that
// does not reach a window is dropped, and the caller's work goes on.
#pragma once

#include <string>
#include <string_view>

#include "json/codec.hpp"
#include "shell/app_handle.hpp"

namespace omra::shell {

inline constexpr std::string_view sync_progress_event = "sync-progress";
inline constexpr std::string_view task_progress_event = "task-progress";
inline constexpr std::string_view log_line_event = "mc-log";

// The overall progress of an activity.
struct SyncProgress {
  std::string stage;
  float percent = 0;  // 0..100; fractions occur
  std::string message;
};

// A secondary bar for one long step; a negative percent hides it.
struct TaskProgress {
  float percent = 0;
  std::string message;
};

std::string serialize_sync_progress(const SyncProgress& p);
std::string serialize_task_progress(const TaskProgress& p);

void emit_sync_progress(EventSink& app, const SyncProgress& p);
void emit_task_progress(EventSink& app, const TaskProgress& p);

// Sends `sync-progress`, then the `mc-log` line "[launcher] " + message, then logs the
// message at info level with the fields `stage` and `percent`.
void report_progress(EventSink& app, std::string_view stage, float percent,
                     std::string_view message);
void report_progress_owned(EventSink& app, std::string_view stage, float percent,
                           std::string message);

void report_task_progress(EventSink& app, float percent, std::string_view message);
// Hides the secondary bar: percent -1 with an empty message.
void clear_task_progress(EventSink& app);

// One line for the log panel, sent as it is (the caller puts its own prefix in front).
void emit_log_line(EventSink& app, std::string_view line);

}  // namespace omra::shell

namespace omra::json {
template <>
struct Record<shell::SyncProgress> {
  static constexpr std::string_view name = "SyncProgress";
  static constexpr auto fields() {
    using T = shell::SyncProgress;
    return std::make_tuple(required("stage", &T::stage), required("percent", &T::percent),
                           required("message", &T::message));
  }
};
template <>
struct Record<shell::TaskProgress> {
  static constexpr std::string_view name = "TaskProgress";
  static constexpr auto fields() {
    using T = shell::TaskProgress;
    return std::make_tuple(required("percent", &T::percent), required("message", &T::message));
  }
};
}  // namespace omra::json
