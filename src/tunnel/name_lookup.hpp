// The upstream's name lookup. The system's lookup cannot be cut short, and Asio's own
// asynchronous lookup runs every lookup of a context on one hidden thread that the context's
// end waits for: one hung lookup would hold up every other connection's and the relay's stop.
// So each lookup runs on a thread of its own, and its answer is handed to the connection's
// thread only while the relay that asked is still running.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace omra::tunnel {

struct LookupAnswer {
  asio::error_code error;
  asio::ip::tcp::resolver::results_type results;
};

// Looks `host` up for `service` (a port number), blocking the calling thread.
using NameLookup = std::function<LookupAnswer(const std::string& host, const std::string& service)>;

// The system's lookup (getaddrinfo).
LookupAnswer system_lookup(const std::string& host, const std::string& service);

// Open while the relay that owns it runs; an answer is delivered only through an open gate.
class LookupGate {
 public:
  // Runs `deliver` (which must only post to the relay's contexts) unless the gate is closed,
  // with the gate held open meanwhile.
  template <class Deliver>
  void through(Deliver&& deliver) {
    std::lock_guard lock(mutex_);
    if (open_) deliver();
  }
  // From now on nothing passes; returns once a delivery under way is done.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// Starts `lookup` of `host`:`service` on a thread of its own; its answer runs `answered` on
// `where`, unless `gate` has closed by then. When no thread can be started, `answered` runs on
// `where` with the reason.
void start_lookup(std::shared_ptr<LookupGate> gate, asio::any_io_executor where, NameLookup lookup,
                  std::string host, std::string service,
                  std::function<void(LookupAnswer)> answered);

}  // namespace omra::tunnel
