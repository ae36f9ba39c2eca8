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

// The lookup threads of the process. A thread that has ended is joined by the next start, or
// at the process's exit; one still in a hung lookup is never waited for: at the exit it is let
// go, to end with the process.
class LookupThreads {
 public:
  ~LookupThreads() {
    std::lock_guard lock(ended_->mutex);
    join_ended();
    for (std::thread& t : running_) t.detach();
  }

  void start(std::function<void()> work) {
    std::lock_guard lock(ended_->mutex);
    join_ended();
    running_.emplace_back([ended = ended_, work = std::move(work)] {
      work();
      std::lock_guard done(ended->mutex);
      ended->ids.push_back(std::this_thread::get_id());
    });
  }

 private:
  // Shared with the threads, which may outlive the registry at the exit.
  struct Ended {
    std::mutex mutex;
    std::vector<std::thread::id> ids;
  };

  // Under `ended_->mutex`.
  void join_ended() {
    std::erase_if(running_, [this](std::thread& t) {
      auto done = std::find(ended_->ids.begin(), ended_->ids.end(), t.get_id());
      if (done == ended_->ids.end()) return false;
      ended_->ids.erase(done);
      t.join();
      return true;
    });
  }

  std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
  std::vector<std::thread> running_;
};

LookupThreads& lookup_threads() {
  static LookupThreads threads;
  return threads;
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

void RelayLookups::find(const std::string& host, const std::string& service,
                        asio::any_io_executor where, Answered answered) {
  const std::string key = host + ":" + service;
  {
    std::lock_guard lock(mutex_);
    auto [entry, first] = waiting_.try_emplace(key);
    entry->second.push_back(Waiting{std::move(where), std::move(answered)});
    if (!first) return;
  }
  auto work = [self = shared_from_this(), key, host, service] {
    LookupAnswer found;
    try {
      found = self->lookup_(host, service);
    } catch (...) {
      found.error = asio::error::host_not_found;
    }
    self->answer(key, found);
  };
  try {
    lookup_threads().start(std::move(work));
  } catch (const std::system_error& e) {
    LookupAnswer failed;
    failed.error = e.code();
    answer(key, failed);
  }
}

void RelayLookups::answer(const std::string& key, const LookupAnswer& answer) {
  std::lock_guard lock(mutex_);
  auto entry = waiting_.find(key);
  if (entry == waiting_.end()) return;
  std::vector<Waiting> waiting = std::move(entry->second);
  waiting_.erase(entry);
  if (!open_) return;
  for (Waiting& w : waiting)
    asio::post(w.where, [to = std::move(w.answered), answer] { to(answer); });
}

void RelayLookups::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  waiting_.clear();
}

}  // namespace omra::tunnel
