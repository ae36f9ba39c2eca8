#include "webview/gtk/main_queue.hpp"

#include <glib.h>

namespace omra::webview::gtk {

std::shared_ptr<MainQueue> MainQueue::create() {
  return std::shared_ptr<MainQueue>(new MainQueue());
}

bool MainQueue::post(std::function<void()> task) {
  if (on_main_thread()) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) return false;
    }
    task();
    return true;
  }
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  tasks_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    // The source keeps the queue alive until it has run, however long the host lives.
    auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  }
  return true;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (!open_) return;
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
}

void MainQueue::close() {
  std::deque<std::function<void()>> rest;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    rest.swap(tasks_);
  }
  // Waiting callers are answered; with the windows gone the tasks find nothing to act on.
  for (auto& task : rest) task();
}

}  // namespace omra::webview::gtk
