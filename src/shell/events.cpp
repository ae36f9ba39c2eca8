/*
 * Turns progress records and log lines into JSON and broadcasts them to all windows through one
 * helper that swallows whatever the sink throws. A progress report passes through that helper
 * twice, as a record and as a log line, and then goes to the log.
 */
#include "shell/events.hpp"

#include "log/logging.hpp"

namespace omra::shell {

namespace {

// A window host that throws must not break the work that reports.
void send_all(EventSink& app, std::string_view event, const std::string& payload) {
  try {
    app.emit_all(std::string(event), payload);
  } catch (...) {
  }
}

}  // namespace

std::string serialize_sync_progress(const SyncProgress& p) { return json::to_json(p); }

std::string serialize_task_progress(const TaskProgress& p) { return json::to_json(p); }

void emit_sync_progress(EventSink& app, const SyncProgress& p) {
  send_all(app, sync_progress_event, serialize_sync_progress(p));
}

void emit_task_progress(EventSink& app, const TaskProgress& p) {
  send_all(app, task_progress_event, serialize_task_progress(p));
}

void report_progress(EventSink& app, std::string_view stage, float percent,
                     std::string_view message) {
  emit_sync_progress(app, SyncProgress{std::string(stage), percent, std::string(message)});
  emit_log_line(app, "[launcher] " + std::string(message));
  // The logger needs a guard of its own, as the helper's covers only the sink.
  try {
    log::root_logger().info("{} stage={} percent={}", message, stage, percent);
  } catch (...) {
  }
}

void report_progress_owned(EventSink& app, std::string_view stage, float percent,
                           std::string message) {
  // The string is passed on as a view, which is fine because it lives until the call returns.
  report_progress(app, stage, percent, message);
}

void report_task_progress(EventSink& app, float percent, std::string_view message) {
  emit_task_progress(app, TaskProgress{percent, std::string(message)});
}

void clear_task_progress(EventSink& app) {
  emit_task_progress(app, TaskProgress{-1.0f, std::string()});
}

void emit_log_line(EventSink& app, std::string_view line) {
  // Event payloads are JSON, so the line travels as a quoted and escaped JSON string, not as bare
  // text.
  send_all(app, log_line_event, json::to_json(std::string(line)));
}

}  // namespace omra::shell
