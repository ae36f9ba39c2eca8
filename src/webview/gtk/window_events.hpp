// The part of the window host that other threads reach: events on their way to the pages.
// Each window has an outbox, filled from any thread; the pump, on the main thread, hands a
// page what its outbox lets out now, many events per script evaluation, and only the events
// the page listens to. A stream that sends faster than a page runs its events then costs a
// bounded backlog instead of a main queue that grows without end and answers a click only
// after every event before it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "webview/event_outbox.hpp"
#include "webview/gtk/main_queue.hpp"

namespace omra::webview::gtk {

class WindowEvents {
 public:
  explicit WindowEvents(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  WindowEvents(const WindowEvents&) = delete;
  WindowEvents& operator=(const WindowEvents&) = delete;

  // Any thread. An event whose name is not valid, or for a window that does not exist, is
  // dropped.
  void emit_all(const std::string& event, const std::string& payload_json);
  void emit_to(const std::string& label, const std::string& event, const std::string& payload_json);

  // Main thread. A window's events go to `view` from `open` until `close`.
  void open(const std::string& label, WebKitWebView* view);
  void close(const std::string& label);
  void listen(const std::string& label, const std::string& event, std::uint64_t handler);
  void unlisten(const std::string& label, const std::string& event, std::uint64_t handler);
  // The window shows a new document: it has no listeners yet, and no evaluation of the old
  // one counts against it.
  void new_document(const std::string& label);

 private:
  // Main-thread state of one window.
  struct Page {
    WebKitWebView* view = nullptr;
    // Listener ids of the current document, by event name.
    std::multimap<std::string, std::uint64_t, std::less<>> listeners;
    // Events that gave way in the outbox since the window last caught up.
    std::uint64_t dropped_events = 0;
  };
  struct Evaluation;

  void schedule_pump();
  void pump();
  void note_dropped(const std::string& label, Page& page, std::uint64_t dropped, bool drained);
  bool deliver(const std::string& label, Page& page, const OutboxBatch& batch);
  static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data);
  void evaluated(const std::string& label, std::uint64_t generation);

  std::shared_ptr<MainQueue> queue_;
  std::map<std::string, Page, std::less<>> pages_;
  // Filled from any thread, by label.
  std::mutex mutex_;
  std::map<std::string, EventOutbox, std::less<>> outboxes_;
  bool pump_posted_ = false;
};

}  // namespace omra::webview::gtk
