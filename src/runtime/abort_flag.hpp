// A shared switch that ends long-lived work: one side flips it, the task polls it, sleeps on
// it, or has a callback run the moment it flips (to wake a socket, a transfer, a child).
//
// Copies share one state. An aborted flag stays aborted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace omra::runtime {

namespace detail {
struct AbortState;
}

class AbortCallback;

class AbortFlag {
 public:
  AbortFlag();

  // Safe from any thread, any number of times; callbacks run once, on the first call.
  void abort() const;
  bool aborted() const;

  // Sleeps until the flag flips or the time is up; true when aborted.
  bool wait_for(std::chrono::milliseconds timeout) const;
  void wait() const;

  // Runs `fn` when the flag flips, on the thread that flips it; at once, on this thread,
  // when it already has. The callback stays registered while the returned object lives.
  [[nodiscard]] AbortCallback on_abort(std::function<void()> fn) const;

 private:
  std::shared_ptr<detail::AbortState> state_;
};

// Unregisters its callback when destroyed or reset. If the callback is running on another
// thread at that moment, waits until it has returned, so whatever it touches may be freed
// right after.
class AbortCallback {
 public:
  AbortCallback() = default;
  AbortCallback(AbortCallback&& other) noexcept;
  AbortCallback& operator=(AbortCallback&& other) noexcept;
  AbortCallback(const AbortCallback&) = delete;
  AbortCallback& operator=(const AbortCallback&) = delete;
  ~AbortCallback();

  void reset();

 private:
  friend class AbortFlag;
  AbortCallback(std::shared_ptr<detail::AbortState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}

  std::shared_ptr<detail::AbortState> state_;
  std::uint64_t id_ = 0;
};

}  // namespace omra::runtime
