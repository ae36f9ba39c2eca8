#include "webview/gtk/window_events.hpp"

#include <optional>
#include <string_view>

#include "json/writer.hpp"
#include "log/logging.hpp"
#include "webview/asset_server.hpp"
#include "webview/bridge.hpp"
#include "webview/event_name.hpp"

namespace omra::webview::gtk {

namespace {

constexpr std::string_view events_log_target = "quillmoor_launcher_lib::window_events";

}  // namespace

// What an evaluation's answer needs to find its outbox again, if the host still runs.
struct WindowEvents::Evaluation {
  std::shared_ptr<MainQueue> queue;
  WindowEvents* events;
  std::string label;
  std::uint64_t generation;
};

void WindowEvents::emit_all(const std::string& event, const std::string& payload_json) {
  if (!is_valid_event_name(event)) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& [_, outbox] : outboxes_) outbox.push(event, payload_json);
  }
  schedule_pump();
}

void WindowEvents::emit_to(const std::string& label, const std::string& event,
                           const std::string& payload_json) {
  if (!is_valid_event_name(event)) return;
  {
    std::lock_guard lock(mutex_);
    auto it = outboxes_.find(label);
    if (it == outboxes_.end()) return;
    it->second.push(event, payload_json);
  }
  schedule_pump();
}

void WindowEvents::open(const std::string& label, WebKitWebView* view) {
  pages_[label] = Page{view, {}, 0};
  std::lock_guard lock(mutex_);
  outboxes_.try_emplace(label);
}

void WindowEvents::close(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    outboxes_.erase(label);
  }
  if (auto it = pages_.find(label); it != pages_.end()) pages_.erase(it);
}

void WindowEvents::listen(const std::string& label, const std::string& event,
                          std::uint64_t handler) {
  if (auto it = pages_.find(label); it != pages_.end())
    it->second.listeners.emplace(event, handler);
}

void WindowEvents::unlisten(const std::string& label, const std::string& event,
                            std::uint64_t handler) {
  auto page = pages_.find(label);
  if (page == pages_.end()) return;
  auto [first, last] = page->second.listeners.equal_range(event);
  for (auto it = first; it != last; ++it) {
    if (it->second == handler) {
      page->second.listeners.erase(it);
      return;
    }
  }
}

void WindowEvents::new_document(const std::string& label) {
  auto page = pages_.find(label);
  if (page == pages_.end()) return;
  page->second.listeners.clear();
  std::size_t dropped = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto it = outboxes_.find(label); it != outboxes_.end()) dropped = it->second.restart();
  }
  if (dropped > 0) {
    log::logger(events_log_target)
        ->warn(
            "{} events to the {} window were dropped: they were sent before its new page "
            "listened",
            dropped, label);
  }
  pump();
}

// At most one pump waits in the main queue, however many events arrive meanwhile.
void WindowEvents::schedule_pump() {
  if (queue_->on_main_thread()) {
    pump();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (pump_posted_) return;
    pump_posted_ = true;
  }
  if (!queue_->post([this] { pump(); })) {
    std::lock_guard lock(mutex_);
    pump_posted_ = false;
  }
}

// Main thread: hands every window the events its outbox lets out now.
void WindowEvents::pump() {
  {
    std::lock_guard lock(mutex_);
    pump_posted_ = false;
  }
  for (auto& [label, page] : pages_) {
    while (true) {
      std::optional<OutboxBatch> batch;
      std::uint64_t dropped = 0;
      bool drained = false;
      {
        std::lock_guard lock(mutex_);
        auto it = outboxes_.find(label);
        if (it == outboxes_.end()) break;
        batch = it->second.next_batch();
        dropped = it->second.take_dropped();
        drained = it->second.waiting() == 0;
      }
      note_dropped(label, page, dropped, drained);
      if (!batch) break;
      if (!deliver(label, page, *batch)) {
        std::lock_guard lock(mutex_);
        if (auto it = outboxes_.find(label); it != outboxes_.end()) {
          it->second.finished(batch->generation);
        }
      }
    }
  }
}

// One warning when a window starts losing events, one with their number once it has caught
// up: never a line per lost event, which would flood the log in turn.
void WindowEvents::note_dropped(const std::string& label, Page& page, std::uint64_t dropped,
                                bool drained) {
  if (dropped > 0) {
    if (page.dropped_events == 0) {
      log::logger(events_log_target)
          ->warn(
              "events to the {} window arrive faster than its page takes them; the oldest "
              "waiting ones are dropped",
              label);
    }
    page.dropped_events += dropped;
  }
  if (drained && page.dropped_events > 0) {
    log::logger(events_log_target)
        ->warn("{} events to the {} window were dropped", page.dropped_events, label);
    page.dropped_events = 0;
  }
}

void WindowEvents::on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(source), result, &error)) {
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  // A closed queue: the host has gone, and with it the outbox.
  evaluation->queue->post([e = *evaluation] { e.events->evaluated(e.label, e.generation); });
}

void WindowEvents::evaluated(const std::string& label, std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    auto it = outboxes_.find(label);
    if (it == outboxes_.end()) return;
    it->second.finished(generation);
  }
  pump();
}

// False when no event of the batch is for this page and nothing was evaluated: a page that
// does not listen to a name never hears of it. The events go out as one JSON array of names
// and payload texts, alternately, which the page's bridge hands to the listeners in order.
bool WindowEvents::deliver(const std::string& label, Page& page, const OutboxBatch& batch) {
  const gchar* uri = webkit_web_view_get_uri(page.view);
  if (uri == nullptr || !is_app_url(uri)) return false;
  std::string events_json = "[";
  bool any = false;
  for (const OutboxEvent& event : batch.events) {
    if (!page.listeners.contains(event.name)) continue;
    const std::string& payload_json = event.payload_json;
    if (!g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr))
      continue;
    if (any) events_json += ',';
    json::append_quoted(events_json, event.name);
    events_json += ',';
    json::append_quoted(events_json, payload_json);
    any = true;
  }
  if (!any) return false;
  events_json += ']';
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "events", g_variant_new_string(events_json.c_str()));
  const std::string body(event_delivery_body());
  webkit_web_view_call_async_javascript_function(
      page.view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&builder),
      nullptr, nullptr, nullptr, &WindowEvents::on_evaluated,
      new Evaluation{queue_, this, label, batch.generation});
  return true;
}

}  // namespace omra::webview::gtk
