// The three subscription slots and the commands that fill them: the chat slot (the general
// chat or one game server's chat, never both), the private-message slot and the clan slot.
// A subscription aborts the task its slot holds and starts a fresh one, except
// `chat_subscribe`, which keeps a running task. The tasks run on the runtime's registry, so
// the runtime's shutdown aborts and joins them.
//
// Signing out ends every stream that was opened for the account: the private-message and
// clan streams and a signed general chat stream, which would otherwise go on with the old
// account's key. The server chat needs no account and goes on. The next sign-in starts them
// again under the account just signed in, so an open chat window keeps its live messages;
// a clan stream only for the same account, since its character is one of that account's.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "community/chat_stream.hpp"
#include "community/community_env.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task_registry.hpp"
#include "shell/app_handle.hpp"

namespace omra::community {

class StreamSlots {
 public:
  StreamSlots(CommunityEnv env, runtime::Runtime& runtime, StreamTiming timing);

  using Answer = std::expected<std::string, std::string>;
  Answer chat_subscribe(shell::EventSink& sink);
  Answer chat_unsubscribe();
  Answer l2_chat_subscribe(shell::EventSink& sink, std::int64_t server);
  Answer l2_pm_subscribe(shell::EventSink& sink, std::int64_t server);
  Answer l2_clan_subscribe(shell::EventSink& sink, std::int64_t server, std::string character);

  void signed_out();
  // After a sign-in that stored a profile: the streams opened for an account, running or
  // ended by the sign-out before, run again under the account now signed in.
  void signed_in();

  // The handles now held, for tests; empty when the slot is empty.
  runtime::TaskHandle chat_task() const;
  runtime::TaskHandle pm_task() const;
  runtime::TaskHandle clan_task() const;

 private:
  // A stream opened for an account, as it would be opened again: its spec without the
  // signing user, the account's name and where its events go.
  struct AccountStream {
    StreamSpec spec;
    std::string username;
    shell::EventSink* sink = nullptr;
  };

  struct Slot {
    mutable std::mutex mutex;
    runtime::TaskHandle task;
    std::optional<AccountStream> for_account;  // set while `task` was opened for an account
    std::optional<AccountStream> ended_by_sign_out;
  };

  runtime::TaskHandle start(shell::EventSink& sink, StreamSpec spec);
  // Starts a stream for the signed-in account into the slot; the caller holds the lock.
  void start_for_account_locked(Slot& slot, shell::EventSink& sink, StreamSpec spec);
  // Aborts what the slot holds and leaves it empty; the caller holds the lock.
  static void clear_locked(Slot& slot);

  CommunityEnv env_;
  runtime::Runtime& runtime_;
  StreamTiming timing_;
  Slot chat_;
  Slot pm_;
  Slot clan_;
};

}  // namespace omra::community
