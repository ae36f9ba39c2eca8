#include "community/stream_slots.hpp"

#include <utility>

namespace omra::community {

namespace {

const char* task_name(StreamKind kind) {
  switch (kind) {
    case StreamKind::general_chat:
      return "chat stream";
    case StreamKind::server_chat:
      return "l2 chat stream";
    case StreamKind::private_messages:
      return "l2 pm stream";
    case StreamKind::clan:
      return "l2 clan stream";
  }
  return "stream";
}

std::string null_answer() { return "null"; }

}  // namespace

StreamSlots::StreamSlots(CommunityEnv env, runtime::Runtime& runtime, StreamTiming timing)
    : env_(std::move(env)), runtime_(runtime), timing_(std::move(timing)) {}

runtime::TaskHandle StreamSlots::start(shell::EventSink& sink, StreamSpec spec) {
  const char* name = task_name(spec.kind);
  return runtime_.spawn_long(
      name, [env = env_, timing = timing_, sink = &sink, spec = std::move(spec)](
                const runtime::AbortFlag& abort) { run_stream(env, *sink, spec, timing, abort); });
}

void StreamSlots::clear_locked(Slot& slot) {
  slot.task.abort();
  slot.task = {};
  slot.for_account = false;
}

StreamSlots::Answer StreamSlots::chat_subscribe(shell::EventSink& sink) {
  auto user = chat_auth_context(env_);
  if (!user) return std::unexpected(chat_error_to_string(user.error()));
  std::lock_guard lock(chat_.mutex);
  if (!chat_.task.finished()) return null_answer();
  chat_.task = start(sink, StreamSpec{StreamKind::general_chat, 0, {}, std::move(*user)});
  chat_.for_account = true;
  return null_answer();
}

StreamSlots::Answer StreamSlots::chat_unsubscribe() {
  std::lock_guard lock(chat_.mutex);
  clear_locked(chat_);
  return null_answer();
}

StreamSlots::Answer StreamSlots::l2_chat_subscribe(shell::EventSink& sink, std::int64_t server) {
  std::lock_guard lock(chat_.mutex);
  clear_locked(chat_);
  chat_.task = start(sink, StreamSpec{StreamKind::server_chat, server, {}, std::nullopt});
  return null_answer();
}

StreamSlots::Answer StreamSlots::l2_pm_subscribe(shell::EventSink& sink, std::int64_t server) {
  auto user = chat_auth_context(env_);
  if (!user) return std::unexpected(chat_error_to_string(user.error()));
  std::lock_guard lock(pm_.mutex);
  clear_locked(pm_);
  pm_.task = start(sink, StreamSpec{StreamKind::private_messages, server, {}, std::move(*user)});
  pm_.for_account = true;
  return null_answer();
}

StreamSlots::Answer StreamSlots::l2_clan_subscribe(shell::EventSink& sink, std::int64_t server,
                                                   std::string character) {
  auto user = chat_auth_context(env_);
  if (!user) return std::unexpected(chat_error_to_string(user.error()));
  std::lock_guard lock(clan_.mutex);
  clear_locked(clan_);
  if (character.empty()) return null_answer();
  clan_.task =
      start(sink, StreamSpec{StreamKind::clan, server, std::move(character), std::move(*user)});
  clan_.for_account = true;
  return null_answer();
}

void StreamSlots::signed_out() {
  for (Slot* slot : {&chat_, &pm_, &clan_}) {
    std::lock_guard lock(slot->mutex);
    if (slot->for_account) clear_locked(*slot);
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
