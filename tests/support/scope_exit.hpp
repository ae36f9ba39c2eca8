// Runs a test's clean-up on every way out of a scope, a failed assertion's early return
// included: waiters released before the futures that would wait for them are destroyed.
#pragma once

#include <utility>

namespace omra::test {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace omra::test
