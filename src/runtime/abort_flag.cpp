/*
 * Implements a one-way switch whose state is shared by flags and callback registrations. The first
 * abort sets the flag and takes out the callbacks under the mutex, then runs them unlocked. One
 * condition variable serves both the threads sleeping on the flag and a reset that must outwait
 * the running callbacks.
 */
#include "runtime/abort_flag.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace omra::runtime {

namespace detail {

struct AbortState {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> flag{false};
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  bool running = false;  // abort() is running the callbacks it took out
  // Lets reset() recognise a call made from inside a callback, which would otherwise wait for
  // itself.
  std::thread::id runner;
};

}  // namespace detail

namespace {

void run_quietly(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    // A waking callback that throws must not keep the others from running.
  }
}

}  // namespace

AbortFlag::AbortFlag() : state_(std::make_shared<detail::AbortState>()) {}

void AbortFlag::abort() const {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    // A later call returns here, possibly while the first is still running callbacks.
    if (state_->flag.load()) return;
    state_->flag.store(true);
    // Flag and map change under one lock, so a registration either lands in this batch or sees the
    // flag set and runs its function itself.
    callbacks.swap(state_->callbacks);
    state_->running = true;
    state_->runner = std::this_thread::get_id();
  }
  state_->changed.notify_all();
  for (auto& [id, fn] : callbacks) run_quietly(fn);
  {
    std::lock_guard lock(state_->mutex);
    state_->running = false;
    state_->runner = {};
  }
  // This second signal is for reset(), which waits for `running` to clear.
  state_->changed.notify_all();
}

bool AbortFlag::aborted() const { return state_->flag.load(); }

bool AbortFlag::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->flag.load(); });
}

void AbortFlag::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->flag.load(); });
}

AbortCallback AbortFlag::on_abort(std::function<void()> fn) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->flag.load()) {
      std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return AbortCallback(state_, id);
    }
  }
  run_quietly(fn);
  return AbortCallback();
}

AbortCallback::AbortCallback(AbortCallback&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

AbortCallback& AbortCallback::operator=(AbortCallback&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

AbortCallback::~AbortCallback() { reset(); }

void AbortCallback::reset() {
  if (!state_) return;
  {
    std::unique_lock lock(state_->mutex);
    // Nothing erased while a run is on means abort() may hold this callback. The wait lasts for
    // the whole batch, so the caller must not hold a lock that one of those callbacks needs.
    if (state_->callbacks.erase(id_) == 0 && state_->running &&
        state_->runner != std::this_thread::get_id()) {
      state_->changed.wait(lock, [&] { return !state_->running; });
    }
  }
  state_.reset();
  id_ = 0;
}

}  // namespace omra::runtime
