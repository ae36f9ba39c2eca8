// The four event-stream tasks that feed the chat window: the general chat (signed), the chat
// of one game server (unsigned), the private messages and the clan chat of the signed-in user
// (signed). Each task connects, sends every event of the stream to the window "chat" and,
// whenever the stream ends or fails, waits a randomised, growing delay and connects again, until
// it is aborted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "community/chat_error.hpp"
#include "community/community_env.hpp"
#include "runtime/abort_flag.hpp"
#include "shell/app_handle.hpp"

namespace omra::community {

enum class StreamKind { general_chat, server_chat, private_messages, clan };

// What tells the four streams apart, one row each.
struct StreamTraits {
  std::string_view path;            // after the API base URL
  std::string_view message_event;   // sent for every event of the stream
  std::string_view task_name;       // of the long-lived task
  std::string_view warning_prefix;  // before the error text of a failed attempt
  bool sends_status = false;        // `chat-status` after each connection and failure
  bool server_query = false;        // `server` in the query
  bool character_query = false;     // `character` in the query, after `server`
};

const StreamTraits& stream_traits(StreamKind kind);

struct StreamSpec {
  StreamKind kind = StreamKind::server_chat;
  std::int64_t server = 0;
  std::string character;           // the clan stream's
  std::optional<SignedUser> user;  // every stream but the server chat's
};

// The reconnect delay: 1000 ms at the start, doubled after each attempt up to 30000 ms, and back
// to 1000 ms only after an attempt that ended without an error and lasted 30 s or more. The wait
// after an attempt is drawn between three and five quarters of the delay.
class ReconnectPolicy {
 public:
  std::uint64_t delay_ms() const { return delay_ms_; }
  // The wait after an attempt; `random` is a uniformly drawn 64-bit number.
  std::chrono::milliseconds after_attempt(bool succeeded,
                                          std::chrono::steady_clock::duration lasted,
                                          std::uint64_t random);

 private:
  std::uint64_t delay_ms_ = 1000;
};

// What a task reads of time and chance; tests script them.
struct StreamTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::uint64_t()> random;
  // Waits `ms`; true when the flag flipped meanwhile (the task then ends).
  std::function<bool(std::chrono::milliseconds, const runtime::AbortFlag&)> sleep;
  // The body of a refused answer is read for its text within these bounds; beyond either, the
  // text is empty.
  std::chrono::milliseconds refused_body_time{15000};
  std::size_t refused_body_bytes = 64 * 1024;
};

// The monotonic clock, a per-thread generator seeded from the system, the flag's own wait.
StreamTiming standard_stream_timing();

// The task's path and query as it requests them.
std::string stream_url(const CommunityEnv& env, const StreamSpec& spec);

// Runs until `abort` flips; then the open connection is closed at once.
void run_stream(const CommunityEnv& env, shell::EventSink& sink, const StreamSpec& spec,
                const StreamTiming& timing, const runtime::AbortFlag& abort);

}  // namespace omra::community
