#include "tunnel/name_lookup.hpp"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace omra::tunnel {

namespace {

// The lookup threads of the process. A thread that has ended is joined by the next start; one
// still in a hung lookup is never waited for: the registry lives as long as the process and is
// never destroyed, so neither a relay's stop nor the process's exit waits for it.
class LookupThreads {
 public:
  void start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    std::erase_if(running_, [this](std::thread& t) {
      auto done = std::find(finished_.begin(), finished_.end(), t.get_id());
      if (done == finished_.end()) return false;
      finished_.erase(done);
      t.join();
      return true;
    });
    running_.emplace_back([this, work = std::move(work)] {
      work();
      std::lock_guard done(mutex_);
      finished_.push_back(std::this_thread::get_id());
    });
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> running_;
  std::vector<std::thread::id> finished_;
};

LookupThreads& lookup_threads() {
  static auto* threads = new LookupThreads;
  return *threads;
}

}  // namespace

LookupAnswer system_lookup(const std::string& host, const std::string& service) {
  // The blocking form calls the system's lookup on this thread, not on the context's.
  asio::io_context io(1);
  asio::ip::tcp::resolver resolver(io);
  LookupAnswer answer;
  answer.results = resolver.resolve(host, service, answer.error);
  return answer;
}

void start_lookup(std::shared_ptr<LookupGate> gate, asio::any_io_executor where, NameLookup lookup,
                  std::string host, std::string service,
                  std::function<void(LookupAnswer)> answered) {
  auto deliver = [gate, where](std::function<void(LookupAnswer)>& to, LookupAnswer answer) {
    gate->through([&] {
      asio::post(where, [to = std::move(to), answer = std::move(answer)]() mutable {
        to(std::move(answer));
      });
    });
  };
  auto work = [deliver, lookup = std::move(lookup), host = std::move(host),
               service = std::move(service), answered]() mutable {
    LookupAnswer answer;
    try {
      answer = lookup(host, service);
    } catch (...) {
      answer.error = asio::error::host_not_found;
    }
    deliver(answered, std::move(answer));
  };
  try {
    lookup_threads().start(std::move(work));
  } catch (const std::system_error& e) {
    LookupAnswer failed;
    failed.error = e.code();
    deliver(answered, std::move(failed));
  }
}

}  // namespace omra::tunnel
