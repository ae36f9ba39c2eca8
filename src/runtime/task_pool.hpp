// A pool of threads that grows on demand: a job starts at once on an idle worker or on a new
// one, so a short job never waits behind long ones until `max_threads` jobs run together.
// Workers that stay idle for `idle_timeout` end, and the pool shrinks again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace omra::runtime {

class TaskPool {
 public:
  struct Options {
    std::string name = "tasks";
    std::size_t max_threads = 256;
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
  };

  TaskPool();
  explicit TaskPool(Options options);
  // Closes the pool and waits for the running jobs, however long they take.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a job. False when the pool is closed (the job is dropped unrun) or no thread could
  // be started for it while none was free. A job that throws is logged and forgotten.
  bool submit(std::function<void()> job);

  // Runs `fn` on the pool and gives its result through a future. When the pool refuses the
  // job, `fn` runs on the calling thread before this returns, so the future is always
  // fulfilled.
  template <class F>
  auto spawn(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    if (!submit([task] { (*task)(); })) (*task)();
    return future;
  }

  // Runs `fn` on the pool and waits for it: the way a command body hands blocking work
  // (hashing, unpacking, starting a process) to the blocking pool.
  template <class F>
  auto run(F&& fn) -> std::invoke_result_t<std::decay_t<F>> {
    return spawn(std::forward<F>(fn)).get();
  }

  // `run` for work that answers `std::expected<T, std::string>`: an exception from the work
  // (or from the pool) becomes its error value, with the exception's text, so callers never
  // need a try block of their own.
  template <class F>
  auto try_run(F&& fn) -> std::invoke_result_t<std::decay_t<F>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    // Caught where it is thrown, so that no exception object travels between threads.
    return run([fn = std::forward<F>(fn)]() mutable -> R {
      try {
        return fn();
      } catch (const std::exception& e) {
        return R(std::unexpect, std::string(e.what()));
      } catch (...) {
        return R(std::unexpect, std::string("unknown failure"));
      }
    });
  }

  // Stops taking jobs, drops those not yet started and waits up to `grace` for the running
  // ones. True when every worker has ended.
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t threads() const;
  std::size_t idle_threads() const;

 private:
  void worker(std::uint64_t id);
  void reap_locked(std::vector<std::thread>& out);
  bool start_worker_locked();

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  std::map<std::uint64_t, std::thread> workers_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 1;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool closed_ = false;
};

}  // namespace omra::runtime
