// A switch that another thread flips to end a transfer at once.
//
// Copies share one state: hand a copy to the task that runs the transfer and keep one to
// abort it. A transfer waiting for the network is woken straight away (it does not wait for
// data or for a periodic progress check); a token aborted before the transfer starts keeps
// the request from being sent at all. An aborted token stays aborted.
#pragma once

#include <memory>

namespace omra::net {

namespace detail {
struct AbortState;
}

class AbortToken {
 public:
  AbortToken();

  // Safe from any thread, any number of times.
  void abort() const;
  bool aborted() const;

 private:
  friend class Client;
  std::shared_ptr<detail::AbortState> state_;
};

}  // namespace omra::net
