/*
 * Runs queued jobs on threads started as demand grows. Submitting queues a job and adds a worker
 * when the idle ones are too few; a worker takes jobs until it idles out or the pool closes. An
 * ending worker cannot join itself, so it leaves its id for a later submit or shutdown to collect.
 * One mutex guards the queue, counters and thread map.
 */
#include "runtime/task_pool.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <system_error>

#include "runtime/wait_for_end.hpp"

namespace omra::runtime {

TaskPool::TaskPool() : TaskPool(Options{}) {}

TaskPool::TaskPool(Options options) : options_(std::move(options)) {
  // With zero, jobs would be accepted but no worker would ever start.
  if (options_.max_threads == 0) options_.max_threads = 1;
}

TaskPool::~TaskPool() { shutdown(std::chrono::milliseconds::max()); }

bool TaskPool::start_worker_locked() {
  std::uint64_t id = next_id_++;
  try {
    // The new thread first blocks on the mutex held here, so it cannot touch the counters before
    // it is counted.
    workers_.emplace(id, std::thread([this, id] { worker(id); }));
  } catch (const std::system_error& e) {
    spdlog::error("{} pool: cannot start a thread: {}", options_.name, e.what());
    return false;
  }
  ++live_;
  return true;
}

bool TaskPool::submit(std::function<void()> job) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    reap_locked(done);
    queue_.push_back(std::move(job));
    // Every queued job beyond the idle workers needs a thread of its own.
    if (queue_.size() > idle_ && live_ < options_.max_threads) {
      // While other workers live, the job stays queued for one of them. With none, it is taken
      // back; the lock is still held, so the last entry is this job.
      if (!start_worker_locked() && live_ == 0) {
        queue_.pop_back();
        return false;
      }
    }
  }
  work_.notify_one();
  for (auto& t : done) t.join();
  return true;
}

void TaskPool::worker(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool got =
        work_.wait_for(lock, options_.idle_timeout, [&] { return closed_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) {
      if (closed_ || !got) break;
      continue;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    // Jobs run unlocked, so they may submit further jobs to this pool.
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      spdlog::error("{} pool: a job failed: {}", options_.name, e.what());
    } catch (...) {
      spdlog::error("{} pool: a job failed", options_.name);
    }
    job = nullptr;  // what the job captured goes now, not when the next one arrives
    lock.lock();
  }
  // Count and id change under one lock, so whoever sees zero live workers also finds every
  // unreaped id.
  --live_;
  finished_.push_back(id);
  ended_.notify_all();
}

void TaskPool::reap_locked(std::vector<std::thread>& out) {
  for (std::uint64_t id : finished_) {
    auto it = workers_.find(id);
    if (it == workers_.end()) continue;
    out.push_back(std::move(it->second));
    workers_.erase(it);
  }
  finished_.clear();
}

bool TaskPool::shutdown(std::chrono::milliseconds grace) {
  // Declared outside the locked block, so the captures of dropped jobs are destroyed after
  // unlocking. A future from spawn() whose job is dropped here reports a broken promise.
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> done;
  bool all_ended;
  {
    std::unique_lock lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    work_.notify_all();
    all_ended = detail::wait_for_end(lock, ended_, grace, [&] { return live_ == 0; });
    // After a timeout only ended workers are joined; the others stay in the map for a later
    // shutdown or the destructor.
    reap_locked(done);
  }
  for (auto& t : done) t.join();
  return all_ended;
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return live_;
}

std::size_t TaskPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace omra::runtime
