/*
 * Gives each task its own thread and a state shared by its handles, its thread and the registry.
 * The thread runs the body, marks the state done, then reports its id so that a later spawn or
 * shutdown can join it. Shutdown closes the registry, flips the flags, and waits for the live
 * count to reach zero.
 */
#include "runtime/task_registry.hpp"

#include <spdlog/spdlog.h>

#include <exception>
#include <system_error>

#include "runtime/wait_for_end.hpp"

namespace omra::runtime {

namespace detail {

// Held by shared pointer, so a handle stays usable after the registry has dropped its entry.
struct TaskState {
  std::string name;
  AbortFlag flag;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;

  void mark_done() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    done_cv.notify_all();
  }
};

}  // namespace detail

namespace {
// Gives name() something lasting to refer to when the handle is empty.
const std::string no_name;
}

void TaskHandle::abort() const {
  if (state_) state_->flag.abort();
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void TaskHandle::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->done_cv.wait(lock, [&] { return state_->done; });
}

bool TaskHandle::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->done_cv.wait_for(lock, timeout, [&] { return state_->done; });
}

const std::string& TaskHandle::name() const { return state_ ? state_->name : no_name; }

TaskRegistry::~TaskRegistry() { shutdown(std::chrono::milliseconds::max()); }

TaskHandle TaskRegistry::spawn(std::string name, Body body) {
  auto state = std::make_shared<detail::TaskState>();
  state->name = std::move(name);
  TaskHandle handle(state);
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    reap_locked(done);
    if (!closed_) {
      std::uint64_t id = next_id_++;
      try {
        std::thread t([this, id, state, body = std::move(body)] {
          try {
            body(state->flag);
          } catch (const std::exception& e) {
            spdlog::error("task {} failed: {}", state->name, e.what());
          } catch (...) {
            spdlog::error("task {} failed", state->name);
          }
          // Handles are released before the registry's own count drops, so running() may still
          // include a task whose wait() has returned.
          state->mark_done();
          // spawn() holds this mutex until the entry is stored and counted, so even a body that
          // returns at once is subtracted only after it was added.
          std::lock_guard ended_lock(mutex_);
          --live_;
          finished_.push_back(id);
          ended_.notify_all();
        });
        tasks_.emplace(id, Entry{std::move(t), state});
        ++live_;
      } catch (const std::system_error& e) {
        spdlog::error("task {}: cannot start a thread: {}", state->name, e.what());
        // No thread will ever finish this task, so it is finished here; otherwise wait() on the
        // handle would block forever.
        state->flag.abort();
        state->mark_done();
      }
    } else {
      state->flag.abort();
      state->mark_done();
    }
  }
  // Joined outside the lock; these threads have already reported their end, so the wait is short.
  for (auto& t : done) t.join();
  return handle;
}

void TaskRegistry::reap_locked(std::vector<std::thread>& out) {
  for (std::uint64_t id : finished_) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) continue;
    out.push_back(std::move(it->second.thread));
    tasks_.erase(it);
  }
  finished_.clear();
}

bool TaskRegistry::shutdown(std::chrono::milliseconds grace) {
  std::vector<std::shared_ptr<detail::TaskState>> states;
  {
    std::lock_guard lock(mutex_);
    // Closing and copying share one lock: a concurrent spawn is either in the copied list or
    // refused, and no task misses its abort.
    closed_ = true;
    for (auto& [id, entry] : tasks_) states.push_back(entry.state);
  }
  // Outside the lock: abort callbacks may take a while or touch the registry.
  for (auto& s : states) s->flag.abort();
  std::vector<std::thread> done;
  bool all_ended;
  {
    std::unique_lock lock(mutex_);
    all_ended = detail::wait_for_end(lock, ended_, grace, [&] { return live_ == 0; });
    // On a timeout, tasks still running keep their entries, and the destructor will wait for them.
    reap_locked(done);
  }
  for (auto& t : done) t.join();
  return all_ended;
}

std::size_t TaskRegistry::running() const {
  std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace omra::runtime
