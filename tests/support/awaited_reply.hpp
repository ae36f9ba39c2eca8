// The one answer of a command a test calls, waited for with a bound: a command that never
// answers fails the test that called it, naming the command, instead of holding the test
// program until CTest ends it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "shell/app_handle.hpp"

namespace omra::test {

class AwaitedReply {
 public:
  // Far above what any command under test takes, its network time-outs included.
  static constexpr std::chrono::seconds limit{120};

  // The call's reply: it may come after the wait gave up, so the promise it fills is shared.
  std::function<void(shell::Reply)> sink() const {
    return [answer = answer_](shell::Reply r) { answer->set_value(std::move(r)); };
  }

  shell::Reply wait(const std::string& command) {
    if (done_.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << command << " gave no answer within " << limit.count() << " s";
      return std::unexpected("<no answer from " + command + ">");
    }
    return done_.get();
  }

 private:
  std::shared_ptr<std::promise<shell::Reply>> answer_ =
      std::make_shared<std::promise<shell::Reply>>();
  std::future<shell::Reply> done_ = answer_->get_future();
};

}  // namespace omra::test
