// Long-lived tasks (event streams, tunnels, log relays, watchers), each on a thread of its
// own, kept in a registry that can abort and join every one of them at shutdown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/abort_flag.hpp"

namespace omra::runtime {

namespace detail {
struct TaskState;
}

// A view of one long-lived task. Copies share the task; dropping every handle neither aborts
// nor detaches it (the registry keeps its thread). An empty handle counts as finished.
class TaskHandle {
 public:
  TaskHandle() = default;

  // Flips the task's abort flag; does not wait for the task to end.
  void abort() const;
  bool finished() const;
  void wait() const;
  // True when the task has ended within the time.
  bool wait_for(std::chrono::milliseconds timeout) const;
  const std::string& name() const;

 private:
  friend class TaskRegistry;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

class TaskRegistry {
 public:
  using Body = std::function<void(const AbortFlag&)>;

  TaskRegistry() = default;
  // Aborts every task and waits for all of them, however long they take.
  ~TaskRegistry();
  TaskRegistry(const TaskRegistry&) = delete;
  TaskRegistry& operator=(const TaskRegistry&) = delete;

  // Starts `body` on a new thread. The body is expected to watch its flag and return soon
  // after it flips. After shutdown, or when no thread can be started, the body does not run
  // and the handle is finished (and aborted) at once.
  TaskHandle spawn(std::string name, Body body);

  // Refuses new tasks, aborts the running ones and waits up to `grace` for them. True when
  // every task has ended.
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t running() const;

 private:
  void reap_locked(std::vector<std::thread>& out);

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  struct Entry {
    std::thread thread;
    std::shared_ptr<detail::TaskState> state;
  };
  std::map<std::uint64_t, Entry> tasks_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 1;
  std::size_t live_ = 0;
  bool closed_ = false;
};

}  // namespace omra::runtime
