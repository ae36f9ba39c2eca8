// The asynchronous runtime of the launcher: the pool that runs command bodies, a separate
// pool for blocking work, and the registry of long-lived tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/task_pool.hpp"
#include "runtime/task_registry.hpp"

namespace omra::runtime {

class Runtime {
 public:
  struct Options {
    std::size_t task_threads = 256;
    std::size_t blocking_threads = 64;
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
  };

  Runtime();
  explicit Runtime(Options options);

  // Command bodies and other short asynchronous work.
  TaskPool& tasks() { return tasks_; }
  // Hashing, unpacking, process starts: work that holds a thread for long.
  TaskPool& blocking() { return blocking_; }
  // Streams, tunnels, relays, watchers.
  TaskRegistry& long_tasks() { return long_tasks_; }

  TaskHandle spawn_long(std::string name, TaskRegistry::Body body) {
    return long_tasks_.spawn(std::move(name), std::move(body));
  }

  // Work that owns threads of its own (a tunnel's listeners and relays) and must be stopped
  // at shutdown. The hooks run first, in the reverse order of their registration.
  void on_shutdown(std::function<void()> stop);

  // Runs the shutdown hooks, aborts the long-lived tasks, closes both pools and waits up to
  // `grace` altogether. True when every thread has ended; otherwise the process must end
  // without destroying this.
  bool shutdown(std::chrono::milliseconds grace);

 private:
  // Declared first, destroyed last: the pools' jobs may still spawn or abort long tasks.
  TaskRegistry long_tasks_;
  TaskPool tasks_;
  TaskPool blocking_;
  std::mutex hooks_mutex_;
  std::vector<std::function<void()>> shutdown_hooks_;
};

}  // namespace omra::runtime
