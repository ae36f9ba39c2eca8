#include "net/abort_token.hpp"

#include "net/abort_state.hpp"

namespace omra::net {

namespace detail {

bool AbortState::attach(CURLM* multi) {
  std::lock_guard lock(mutex);
  if (flag.load()) return false;
  waiting.push_back(multi);
  return true;
}

void AbortState::detach(CURLM* multi) {
  std::lock_guard lock(mutex);
  std::erase(waiting, multi);
}

void AbortState::trigger() {
  std::lock_guard lock(mutex);
  flag.store(true);
  // Under the lock, so a transfer cannot clean up its multi handle while it is being woken.
  for (CURLM* multi : waiting) curl_multi_wakeup(multi);
}

}  // namespace detail

AbortToken::AbortToken() : state_(std::make_shared<detail::AbortState>()) {}

void AbortToken::abort() const { state_->trigger(); }

bool AbortToken::aborted() const { return state_->flag.load(); }

}  // namespace omra::net
