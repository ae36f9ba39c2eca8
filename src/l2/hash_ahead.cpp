/*
 * Hashes a list of files on pool jobs while a consumer asks for the outcomes by index. Helpers and
 * consumer draw entries from one shared counter, so no entry is hashed twice, and each outcome
 * goes into its own slot under a mutex, with a condition variable waking those who wait.
 * Destruction aborts the work and waits until no helper is counted as running.
 */
#include "l2/hash_ahead.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "l2/l2_file_check.hpp"
#include "platform/file_io.hpp"

namespace omra::l2 {

namespace fs = std::filesystem;

namespace {

HashOutcome outcome_with(const fs::path& path, std::span<char> buffer,
                         const runtime::AbortFlag* cancel) {
  if (!platform::file_exists(path)) return {HashOutcome::Kind::missing, {}};
  auto digest = hash_file_sha256(path, buffer, cancel);
  if (!digest) return {HashOutcome::Kind::error, digest.error()};
  return {HashOutcome::Kind::digest, std::move(*digest)};
}

}  // namespace

HashOutcome hash_outcome(const fs::path& path) {
  std::vector<char> buffer(hash_buffer_size);
  return outcome_with(path, buffer, nullptr);
}

struct HashAhead::State {
  // `paths` is declared before `results`, so the size is taken from the member already filled, not
  // from the moved parameter.
  explicit State(std::vector<fs::path> p) : paths(std::move(p)), results(paths.size()) {}

  std::vector<fs::path> paths;
  std::atomic<std::size_t> next{0};
  runtime::AbortFlag cancel;
  // Carries the caller's abort over to `cancel`.
  runtime::AbortCallback forward;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<HashOutcome>> results;
  unsigned running = 0;

  // Takes the next entry nobody has started; false when all are taken.
  bool claim(std::size_t& index) {
    // The counter runs on past the end: with 3 paths, the callers after index 2 get 3, 4 and so
    // on, and each is told false.
    index = next.fetch_add(1, std::memory_order_relaxed);
    return index < paths.size();
  }

  void store(std::size_t index, HashOutcome outcome) {
    {
      std::lock_guard lock(mutex);
      results[index] = std::move(outcome);
    }
    changed.notify_all();
  }

  void helper() {
    std::vector<char> buffer(hash_buffer_size);
    std::size_t index;
    // The abort is tested before the claim, so a claimed entry still gets an outcome. Claiming
    // first could leave get waiting for a result that never comes.
    while (!cancel.aborted() && claim(index))
      store(index, outcome_with(paths[index], buffer, &cancel));
    {
      std::lock_guard lock(mutex);
      --running;
    }
    changed.notify_all();
  }
};

HashAhead::HashAhead(runtime::TaskPool& blocking, std::vector<fs::path> paths, unsigned helpers,
                     const runtime::AbortFlag* cancel)
    : state_(std::make_shared<State>(std::move(paths))) {
  if (cancel) state_->forward = cancel->on_abort([own = state_->cancel] { own.abort(); });
  if (helpers == 0) helpers = std::max(1u, std::thread::hardware_concurrency());
  if (helpers > state_->paths.size()) helpers = static_cast<unsigned>(state_->paths.size());
  for (unsigned i = 0; i < helpers; ++i) {
    {
      std::lock_guard lock(state_->mutex);
      // Counted before the submit, because the job may finish and lower the count before submit
      // returns.
      ++state_->running;
    }
    if (!blocking.submit([state = state_] { state->helper(); })) {
      std::lock_guard lock(state_->mutex);
      --state_->running;
      break;
    }
  }
}

HashAhead::~HashAhead() {
  state_->forward.reset();
  state_->cancel.abort();
  std::unique_lock lock(state_->mutex);
  // A job still queued counts as running too; once started, it sees the abort and leaves without
  // claiming an entry.
  state_->changed.wait(lock, [&] { return state_->running == 0; });
}

HashOutcome HashAhead::get(std::size_t index) {
  State& s = *state_;
  std::vector<char> buffer;
  for (;;) {
    {
      std::unique_lock lock(s.mutex);
      // Wait while a helper works on it; an entry nobody has taken yet is ours to do.
      s.changed.wait(lock, [&] {
        return s.results[index].has_value() || s.next.load(std::memory_order_relaxed) <= index;
      });
      if (s.results[index]) return *s.results[index];
    }
    std::size_t mine;
    // This takes the next free entry, not `index` itself: with 3 next and 5 wanted, the caller
    // hashes 3, 4 and 5 unless helpers take some of them. A failed claim means that all entries
    // are taken, so the loop goes back to waiting.
    if (!s.claim(mine)) continue;
    if (buffer.empty()) buffer.resize(hash_buffer_size);
    s.store(mine, outcome_with(s.paths[mine], buffer, &s.cancel));
  }
}

}  // namespace omra::l2
