// A switch that another thread flips to end a transfer at once: a view of the runtime's abort
// flag, so that the flag a command or a long task already has reaches its transfers.
//
// Copies share one state: hand a copy to the task that runs the transfer and keep one to
// abort it. A transfer waiting for the network is woken straight away (it does not wait for
// data or for a periodic progress check); a token aborted before the transfer starts keeps
// the request from being sent at all. An aborted token stays aborted.
#pragma once

#include "runtime/abort_flag.hpp"

namespace omra::net {

class AbortToken {
 public:
  AbortToken() = default;
  // Aborting either aborts both.
  explicit AbortToken(runtime::AbortFlag flag) : flag_(std::move(flag)) {}

  // Safe from any thread, any number of times.
  void abort() const { flag_.abort(); }
  bool aborted() const { return flag_.aborted(); }
  const runtime::AbortFlag& flag() const { return flag_; }

 private:
  runtime::AbortFlag flag_;
};

}  // namespace omra::net
