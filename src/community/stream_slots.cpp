/*
 * Fills, empties and refills three slots, each with its own mutex, so work on one does not block
 * another. A command that needs an account reads it before taking the lock, and a failure there
 * leaves the slot as it was. A slot remembers how its account stream was opened: sign-out moves
 * that record from `for_account` to `ended_by_sign_out`, and sign-in uses whichever is set to
 * start the stream again with the new user.
 */
#include "community/stream_slots.hpp"

#include <utility>

namespace omra::community {

namespace {

std::string null_answer() { return "null"; }

}  // namespace

StreamSlots::StreamSlots(CommunityEnv env, runtime::Runtime& runtime, StreamTiming timing)
    : env_(std::move(env)), runtime_(runtime), timing_(std::move(timing)) {}

// The task gets copies of the environment and timing but only a pointer to the sink, so the sink
// must outlive the task.
runtime::TaskHandle StreamSlots::start(shell::EventSink& sink, StreamSpec spec) {
  const std::string name(stream_traits(spec.kind).task_name);
  return runtime_.spawn_long(
      name, [env = env_, timing = timing_, sink = &sink, spec = std::move(spec)](
                const runtime::AbortFlag& abort) { run_stream(env, *sink, spec, timing, abort); });
}

// `spec.user` must be set. The record is copied before `spec` is moved into the task.
void StreamSlots::start_for_account_locked(Slot& slot, shell::EventSink& sink, StreamSpec spec) {
  AccountStream kept{spec, spec.user->username, &sink};
  kept.spec.user.reset();  // the slot keeps no key of its own
  slot.task = start(sink, std::move(spec));
  slot.for_account = std::move(kept);
  slot.ended_by_sign_out.reset();
}

void StreamSlots::clear_locked(Slot& slot) {
  slot.task.abort();
  slot.task = {};
  slot.for_account.reset();
  slot.ended_by_sign_out.reset();
}

StreamSlots::Answer StreamSlots::chat_subscribe(shell::EventSink& sink) {
  auto user = chat_auth_context(env_);
  if (!user) return std::unexpected(chat_error_to_string(user.error()));
  std::lock_guard lock(chat_.mutex);
  // An unfinished task stays whichever chat it runs, so a live server chat is not replaced by the
  // general one.
  if (!chat_.task.finished()) return null_answer();
  start_for_account_locked(chat_, sink,
                           StreamSpec{StreamKind::general_chat, 0, {}, std::move(*user)});
  return null_answer();
}

StreamSlots::Answer StreamSlots::chat_unsubscribe() {
  std::lock_guard lock(chat_.mutex);
  clear_locked(chat_);
  return null_answer();
}

StreamSlots::Answer StreamSlots::l2_chat_subscribe(shell::EventSink& sink, std::int64_t server) {
  std::lock_guard lock(chat_.mutex);
  // Clearing also drops `ended_by_sign_out`, so a later sign-in cannot put the general chat in
  // place of this one.
  clear_locked(chat_);
  chat_.task = start(sink, StreamSpec{StreamKind::server_chat, server, {}, std::nullopt});
  return null_answer();
}

StreamSlots::Answer StreamSlots::l2_pm_subscribe(shell::EventSink& sink, std::int64_t server) {
  auto user = chat_auth_context(env_);
  if (!user) return std::unexpected(chat_error_to_string(user.error()));
  std::lock_guard lock(pm_.mutex);
  clear_locked(pm_);
  start_for_account_locked(pm_, sink,
                           StreamSpec{StreamKind::private_messages, server, {}, std::move(*user)});
  return null_answer();
}

StreamSlots::Answer StreamSlots::l2_clan_subscribe(shell::EventSink& sink, std::int64_t server,
                                                   std::string character) {
  auto user = chat_auth_context(env_);
  if (!user) return std::unexpected(chat_error_to_string(user.error()));
  std::lock_guard lock(clan_.mutex);
  clear_locked(clan_);
  // An empty character ends the old clan stream and opens none.
  if (character.empty()) return null_answer();
  start_for_account_locked(
      clan_, sink, StreamSpec{StreamKind::clan, server, std::move(character), std::move(*user)});
  return null_answer();
}

void StreamSlots::signed_out() {
  for (Slot* slot : {&chat_, &pm_, &clan_}) {
    std::lock_guard lock(slot->mutex);
    if (!slot->for_account) continue;
    // Taken out before `clear_locked`, which resets both records. A slot without an account stream
    // is skipped above, so a second sign-out keeps the earlier record.
    auto ended = std::move(slot->for_account);
    clear_locked(*slot);
    slot->ended_by_sign_out = std::move(ended);
  }
}

void StreamSlots::signed_in() {
  auto user = chat_auth_context(env_);
  if (!user) return;
  for (Slot* slot : {&chat_, &pm_, &clan_}) {
    std::lock_guard lock(slot->mutex);
    // A copy, since `clear_locked` below wipes the records it comes from.
    std::optional<AccountStream> again =
        slot->for_account ? slot->for_account : slot->ended_by_sign_out;
    if (!again) continue;
    // Cleared before the clan test, so a clan stream of another account is stopped and forgotten,
    // not kept for that account's return.
    clear_locked(*slot);
    // Another account has other characters: its clan stream is the page's to choose.
    if (again->spec.kind == StreamKind::clan && again->username != user->username) continue;
    StreamSpec spec = std::move(again->spec);
    spec.user = *user;
    start_for_account_locked(*slot, *again->sink, std::move(spec));
  }
}

runtime::TaskHandle StreamSlots::chat_task() const {
  std::lock_guard lock(chat_.mutex);
  return chat_.task;
}
runtime::TaskHandle StreamSlots::pm_task() const {
  std::lock_guard lock(pm_.mutex);
  return pm_.task;
}
runtime::TaskHandle StreamSlots::clan_task() const {
  std::lock_guard lock(clan_.mutex);
  return clan_.task;
}

}  // namespace omra::community
