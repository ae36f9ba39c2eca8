// Work handed to the main thread, which owns every window and web view. Any thread may
// post; the main loop runs the tasks in the order they were posted. Once closed, the queue
// refuses new tasks, so that a reply or an event arriving after the host has stopped is
// dropped instead of touching windows that are gone.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace omra::webview::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  static std::shared_ptr<MainQueue> create();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs the task on the main thread: at once when called there, else from the main loop.
  // False when the queue is closed; the task is then dropped unrun.
  bool post(std::function<void()> task);

  // Main thread only: runs what is still queued, then refuses every later task.
  void close();

 private:
  MainQueue() : main_thread_(std::this_thread::get_id()) {}
  void drain();

  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool open_ = true;
  bool scheduled_ = false;
};

}  // namespace omra::webview::gtk
