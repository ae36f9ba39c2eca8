/*
 * Plays the app's windows in memory: it stores each emitted event and window request and keeps the
 * set of labels that count as existing. Both emit calls end in emit_to, which stores the event,
 * wakes waiters and then calls the observer. One mutex guards the state, and the getters return
 * copies, so a test can inspect them while other threads go on emitting.
 */
#include "support/recording_app_handle.hpp"

namespace omra::test {

RecordingAppHandle::RecordingAppHandle(std::set<std::string> windows)
    : windows_(std::move(windows)) {}

void RecordingAppHandle::emit_all(const std::string& event, const std::string& payload_json) {
  // An empty label marks an event sent to all windows.
  emit_to("", event, payload_json);
}

void RecordingAppHandle::emit_to(const std::string& label, const std::string& event,
                                 const std::string& payload_json) {
  RecordedEvent e{label, event, payload_json};
  std::function<void(const RecordedEvent&)> observer;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    // Copied under the lock but called after it is released, so the observer may call events() or
    // clear() on this handle without locking the mutex twice. A call already under way can still
    // reach an observer that on_event has just replaced.
    observer = observer_;
  }
  arrived_.notify_all();
  if (observer) observer(e);
}

bool RecordingAppHandle::window_exists(const std::string& label) {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::expected<void, std::string> RecordingAppHandle::create_window(const shell::WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so window_requests also shows refused attempts; created_
  // and windows_ change only on success.
  requests_.push_back("create " + spec.label);
  if (failure_) return std::unexpected(*failure_);
  created_.push_back(spec);
  windows_.insert(spec.label);
  return {};
}

std::expected<void, std::string> RecordingAppHandle::request(std::string text,
                                                             const std::string& label) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(text));
  // A scripted failure comes before the label check, so its text is returned for unknown windows
  // too.
  if (failure_) return std::unexpected(*failure_);
  if (!windows_.contains(label)) return std::unexpected("window " + label + " not found");
  return {};
}

std::expected<void, std::string> RecordingAppHandle::show(const std::string& label) {
  return request("show " + label, label);
}

std::expected<void, std::string> RecordingAppHandle::unminimize(const std::string& label) {
  return request("unminimize " + label, label);
}

std::expected<void, std::string> RecordingAppHandle::set_always_on_top(const std::string& label,
                                                                       bool on) {
  return request("always_on_top " + label + (on ? " on" : " off"), label);
}

std::expected<void, std::string> RecordingAppHandle::set_focus(const std::string& label) {
  return request("focus " + label, label);
}

void RecordingAppHandle::on_event(std::function<void(const RecordedEvent&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Applies to every later window request and stays in force through clear().
void RecordingAppHandle::fail_window_requests(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingAppHandle::events_named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<std::string> RecordingAppHandle::window_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<shell::WindowSpec> RecordingAppHandle::created_windows() const {
  std::lock_guard lock(mutex_);
  return created_;
}

bool RecordingAppHandle::wait_for_events(std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting and counts all events held since the last clear(): with
  // 2 stored and a count of 3, one more is enough. False means the time ran out first.
  return arrived_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

// Drops only the records. Known windows, the observer and a scripted failure stay, so a window
// created earlier still exists.
void RecordingAppHandle::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  requests_.clear();
  created_.clear();
}

}  // namespace omra::test
