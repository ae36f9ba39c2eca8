// The upstream's name lookup. The system's lookup cannot be cut short, and Asio's own
// asynchronous lookup runs every lookup of a context on one hidden thread that the context's
// end waits for: one hung lookup would hold up every other connection's and the relay's stop.
// So a lookup runs on a thread of its own, one at a time for each name: the connections that
// need a name while it is being looked up wait for that lookup's answer, so a resolver that
// does not answer holds one thread, not one a connection. An answer is handed to a
// connection's thread only while the relay that asked is still running.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/error_code.hpp>
#include <asio/ip/tcp.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace omra::tunnel {

struct LookupAnswer {
  asio::error_code error;
  asio::ip::tcp::resolver::results_type results;
};

// Looks `host` up for `service` (a port number), blocking the calling thread.
using NameLookup = std::function<LookupAnswer(const std::string& host, const std::string& service)>;

// The system's lookup (getaddrinfo).
LookupAnswer system_lookup(const std::string& host, const std::string& service);

// The lookups of one relay. Held by shared pointer: a lookup's thread keeps it until the
// lookup has answered, which may be after the relay has gone.
class RelayLookups : public std::enable_shared_from_this<RelayLookups> {
 public:
  using Answered = std::function<void(const LookupAnswer&)>;

  explicit RelayLookups(NameLookup lookup) : lookup_(std::move(lookup)) {}

  // Looks `host`:`service` up, or waits for the lookup of it under way; its answer runs
  // `answered` on `where` (which must be one of the relay's contexts), unless `close` has been
  // called by then. When no thread can be started, `answered` runs on `where` with the reason.
  void find(const std::string& host, const std::string& service, asio::any_io_executor where,
            Answered answered);
  // From now on no answer is handed on; returns once a handing on under way is done.
  void close();

 private:
  struct Waiting {
    asio::any_io_executor where;
    Answered answered;
  };
  // Hands `answer` to everyone waiting for `key` and ends its lookup.
  void answer(const std::string& key, const LookupAnswer& answer);

  NameLookup lookup_;
  std::mutex mutex_;
  bool open_ = true;
  // By "host:service", for each lookup under way.
  std::map<std::string, std::vector<Waiting>> waiting_;
};

}  // namespace omra::tunnel
