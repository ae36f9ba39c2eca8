// An application handle that records what the host logic asks of the windows: every event
// with its payload and every window request, in order. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/app_handle.hpp"

namespace omra::test {

struct RecordedEvent {
  std::string target;  // empty: sent to every window; else the window's label
  std::string name;
  std::string payload;  // the JSON text as sent

  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

class RecordingAppHandle : public shell::AppHandle {
 public:
  // Starts with the windows of these labels (e.g. {"main"}).
  explicit RecordingAppHandle(std::set<std::string> windows = {});

  void emit_all(const std::string& event, const std::string& payload_json) override;
  void emit_to(const std::string& label, const std::string& event,
               const std::string& payload_json) override;

  bool window_exists(const std::string& label) override;
  std::expected<void, std::string> create_window(const shell::WindowSpec& spec) override;
  std::expected<void, std::string> show(const std::string& label) override;
  std::expected<void, std::string> unminimize(const std::string& label) override;
  std::expected<void, std::string> set_always_on_top(const std::string& label, bool on) override;
  std::expected<void, std::string> set_focus(const std::string& label) override;

  // Called with each event as it arrives (the harness prints them).
  void on_event(std::function<void(const RecordedEvent&)> observer);
  // Every window request fails with this text from now on (they are still recorded).
  void fail_window_requests(std::string text);

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(const std::string& name) const;
  // "show main", "unminimize main", "always_on_top main on", "focus main",
  // "create chat", in call order.
  std::vector<std::string> window_requests() const;
  std::vector<shell::WindowSpec> created_windows() const;

  // Waits until at least `count` events have arrived; false on time-out.
  bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  std::expected<void, std::string> request(std::string text, const std::string& label);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::set<std::string> windows_;
  std::vector<RecordedEvent> events_;
  std::vector<std::string> requests_;
  std::vector<shell::WindowSpec> created_;
  std::function<void(const RecordedEvent&)> observer_;
  std::optional<std::string> failure_;
};

}  // namespace omra::test
