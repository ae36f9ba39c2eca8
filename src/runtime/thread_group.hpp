// Threads that belong to one piece of work and end with it: the group joins every thread it
// started however its owner's scope ends, so a start that fails half way never leaves a
// joinable thread to be destroyed (which would end the process). A thread the system refuses
// is reported, not thrown, so that the work can go on with fewer threads.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace omra::runtime {

class ThreadGroup {
 public:
  // How a thread is started: std::thread's own way, unless a test refuses some starts (by
  // throwing what std::thread throws).
  using Starter = std::function<std::thread(std::function<void()>)>;

  explicit ThreadGroup(Starter starter = {});
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread of the group. False when the system refuses the thread (no
  // thread, or no memory for it): `body` is not run then.
  bool start(std::function<void()> body);
  // Waits for every thread started so far; the group can start others afterwards.
  void join();
  std::size_t size() const { return threads_.size(); }

 private:
  Starter starter_;
  std::vector<std::thread> threads_;
};

// Runs `work` on at most `count` threads at once, the calling thread among them, and returns
// once every one of them has returned. Threads the system refuses leave the work to fewer;
// the calling thread always runs it. How many threads ran it.
std::size_t run_on_threads(std::size_t count, const std::function<void()>& work,
                           ThreadGroup::Starter starter = {});

}  // namespace omra::runtime
