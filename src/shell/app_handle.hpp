// What the host logic may ask of the window host, without knowing how windows are drawn.
// The window host's backend implements it; tests use a recording fake. Every member may be
// called from any thread: the backend marshals the work onto the main loop.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "json/value.hpp"

namespace omra::shell {

struct WindowSpec {
  std::string label;  // "main", "chat"
  std::string page;   // embedded page served under app://, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

// The answer to one command: the JSON text of its result, or its error text.
using Reply = std::expected<std::string, std::string>;

// One command call from a page.
struct Call {
  std::string name;
  json::Value args;                  // the argument object as the page sent it, already parsed
  std::string window;                // label of the window that sent it
  std::function<void(Reply)> reply;  // call exactly once, from any thread
};

// Where features send their events. Most feature code needs nothing more of the host.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Named events with a JSON payload (compact text). A failed send is dropped silently.
  virtual void emit_all(const std::string& event, const std::string& payload_json) = 0;
  virtual void emit_to(const std::string& label, const std::string& event,
                       const std::string& payload_json) = 0;
};

class AppHandle : public EventSink {
 public:
  // Windows, by label.
  virtual bool window_exists(const std::string& label) = 0;
  virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
  virtual std::expected<void, std::string> show(const std::string& label) = 0;
  virtual std::expected<void, std::string> unminimize(const std::string& label) = 0;
  virtual std::expected<void, std::string> set_always_on_top(const std::string& label, bool on) = 0;
  virtual std::expected<void, std::string> set_focus(const std::string& label) = 0;
};

}  // namespace omra::shell
