/*
 * Owns a set of threads until they are joined, and runs one function on several threads including
 * the caller's.
 */
#include "runtime/thread_group.hpp"

#include <new>
#include <system_error>
#include <utility>

namespace omra::runtime {

ThreadGroup::ThreadGroup(Starter starter) : starter_(std::move(starter)) {}

ThreadGroup::~ThreadGroup() { join(); }

bool ThreadGroup::start(std::function<void()> body) {
  try {
    // Space is made before the thread exists: a failed allocation afterwards would destroy a
    // joinable thread and end the process.
    threads_.reserve(threads_.size() + 1);
    if (starter_)
      threads_.push_back(starter_(std::move(body)));
    else
      threads_.emplace_back(std::move(body));
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ThreadGroup::join() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

std::size_t run_on_threads(std::size_t count, const std::function<void()>& work,
                           ThreadGroup::Starter starter) {
  ThreadGroup helpers(std::move(starter));
  // Starts at 1 because the caller is the first thread: a count of 4 asks for 3 helpers, and 0 or
  // 1 for none.
  for (std::size_t i = 1; i < count; ++i)
    if (!helpers.start(work)) break;
  const std::size_t ran = helpers.size() + 1;
  work();
  return ran;
}

}  // namespace omra::runtime
