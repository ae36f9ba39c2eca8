// What an abort token holds; seen only by the token and the client.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace omra::net::detail {

struct AbortState {
  std::atomic<bool> flag{false};
  std::mutex mutex;
  // The multi handles of the transfers now running under this token.
  std::vector<CURLM*> waiting;

  // False when the token is already aborted: the transfer must not start.
  bool attach(CURLM* multi);
  void detach(CURLM* multi);
  void trigger();
};

}  // namespace omra::net::detail
