#include "community/chat_stream.hpp"

#include <random>
#include <string_view>

#include "community/event_stream_parser.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "log/logging.hpp"
#include "net/abort_token.hpp"
#include "net/form_urlencode.hpp"
#include "text/unicode_text.hpp"

namespace omra::community {

namespace {

constexpr std::uint64_t kFirstDelayMs = 1000;
constexpr std::uint64_t kMaxDelayMs = 30000;
constexpr auto kResetAfter = std::chrono::seconds(30);
constexpr const char* kChatWindow = "chat";

const char* path_of(StreamKind kind) {
  switch (kind) {
    case StreamKind::general_chat:
    case StreamKind::server_chat:
      return "/api/chat/stream";
    case StreamKind::private_messages:
      return "/api/pm/stream";
    case StreamKind::clan:
      return "/api/clan/stream";
  }
  return "";
}

const char* warning_prefix(StreamKind kind) {
  switch (kind) {
    case StreamKind::general_chat:
      return "chat sse: ";
    case StreamKind::server_chat:
      return "l2 chat sse: ";
    case StreamKind::private_messages:
      return "l2 pm sse: ";
    case StreamKind::clan:
      return "l2 clan sse: ";
  }
  return "";
}

bool sends_status(StreamKind kind) {
  return kind == StreamKind::general_chat || kind == StreamKind::server_chat;
}

std::string connected_payload(const StreamSpec& spec) {
  if (spec.kind == StreamKind::server_chat)
    return "{\"connected\":true,\"server\":" + std::to_string(spec.server) + "}";
  return "{\"connected\":true}";
}

std::string failed_payload(const std::string& error_text) {
  json::Writer w;
  w.begin_object();
  w.key("connected");
  w.boolean(false);
  w.key("error");
  w.string(error_text);
  w.end_object();
  return w.take();
}

enum class AttemptEnd { succeeded, failed, aborted };

struct AttemptResult {
  AttemptEnd end = AttemptEnd::succeeded;
  ChatError error;
};

net::Request stream_request(const CommunityEnv& env, const StreamSpec& spec) {
  net::Request request;
  request.url = stream_url(env, spec);
  if (spec.user) {
    const std::int64_t ts = env.clock();
    const std::string_view path = path_of(spec.kind);
    request.headers = {{"X-User", spec.user->username},
                       {"X-TS", std::to_string(ts)},
                       {"X-Sig", spec.user->sign("GET", path, ts, {})}};
  }
  return request;
}

AttemptResult attempt(const CommunityEnv& env, shell::EventSink& sink, const StreamSpec& spec,
                      const StreamTiming& timing, const net::AbortToken& token) {
  const char* event_name = message_event_name(spec.kind);
  EventStreamParser parser([&](std::string_view text) {
    // An event that is not one JSON value is dropped without a word.
    auto value = json::from_json<json::Value>(text);
    if (value) sink.emit_to(kChatWindow, event_name, json::to_json(*value));
  });

  std::uint16_t status = 0;
  std::optional<std::string> read_error;
  std::string refused_body;
  bool refused_body_lost = false;
  std::optional<std::chrono::steady_clock::time_point> deadline;

  net::StreamHandler handler;
  handler.on_head = [&](const net::ResponseHead& head) {
    status = head.status;
    if (head.is_success()) {
      if (sends_status(spec.kind))
        sink.emit_to(kChatWindow, "chat-status", connected_payload(spec));
    } else {
      deadline = std::chrono::steady_clock::now() + timing.refused_body_time;
    }
    return net::Flow::Continue;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    if (status >= 200 && status <= 299) {
      if (auto fed = parser.feed(chunk); !fed) {
        read_error = std::move(fed.error());
        return net::Flow::Stop;
      }
      return net::Flow::Continue;
    }
    if (refused_body.size() + chunk.size() > timing.refused_body_bytes) {
      refused_body_lost = true;
      return net::Flow::Stop;
    }
    refused_body.append(chunk);
    return net::Flow::Continue;
  };
  handler.deadline = [&] { return deadline; };

  auto end = env.stream_http->stream(stream_request(env, spec), handler, &token);
  if (token.aborted()) return {AttemptEnd::aborted, {}};
  if (status == 0) {
    if (!end) return {AttemptEnd::failed, ChatError::http(end.error().display())};
    return {AttemptEnd::failed, ChatError::http("no answer")};
  }
  if (status < 200 || status > 299) {
    if (!end || refused_body_lost) refused_body.clear();
    return {AttemptEnd::failed, ChatError::server(status, text::lossy_utf8(refused_body))};
  }
  if (read_error) return {AttemptEnd::failed, ChatError::io(std::move(*read_error))};
  if (!end) return {AttemptEnd::failed, ChatError::io(end.error().display())};
  if (auto finished = parser.finish(); !finished)
    return {AttemptEnd::failed, ChatError::io(std::move(finished.error()))};
  return {AttemptEnd::succeeded, {}};
}

}  // namespace

std::chrono::milliseconds ReconnectPolicy::after_attempt(bool succeeded,
                                                         std::chrono::steady_clock::duration lasted,
                                                         std::uint64_t random) {
  if (succeeded && lasted >= kResetAfter) delay_ms_ = kFirstDelayMs;
  const std::uint64_t d = delay_ms_;
  const std::uint64_t wait = d - d / 4 + random % (d / 2 + 1);
  delay_ms_ = d * 2 >= kMaxDelayMs ? kMaxDelayMs : d * 2;
  return std::chrono::milliseconds(static_cast<std::int64_t>(wait));
}

StreamTiming standard_stream_timing() {
  StreamTiming t;
  t.now = [] { return std::chrono::steady_clock::now(); };
  t.random = [] {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return static_cast<std::uint64_t>(generator());
  };
  t.sleep = [](std::chrono::milliseconds ms, const runtime::AbortFlag& flag) {
    return flag.wait_for(ms);
  };
  return t;
}

std::string stream_url(const CommunityEnv& env, const StreamSpec& spec) {
  std::vector<net::QueryPair> query;
  if (spec.kind != StreamKind::general_chat)
    query.emplace_back("server", std::to_string(spec.server));
  if (spec.kind == StreamKind::clan) query.emplace_back("character", spec.character);
  return net::url_with_query(env.config.api_base_url + path_of(spec.kind), query);
}

const char* message_event_name(StreamKind kind) {
  switch (kind) {
    case StreamKind::general_chat:
    case StreamKind::server_chat:
      return "chat-event";
    case StreamKind::private_messages:
      return "pm-event";
    case StreamKind::clan:
      return "clan-event";
  }
  return "";
}

void run_stream(const CommunityEnv& env, shell::EventSink& sink, const StreamSpec& spec,
                const StreamTiming& timing, const runtime::AbortFlag& abort) {
  // The one place where the task's flag becomes the transfer's token: an abort wakes a
  // transfer that waits for a quiet server at once.
  net::AbortToken token;
  auto wake = abort.on_abort([token] { token.abort(); });
  ReconnectPolicy policy;
  auto chat_log = log::logger("quillmoor_launcher_lib::chat");
  while (!abort.aborted()) {
    const auto start = timing.now();
    AttemptResult result = attempt(env, sink, spec, timing, token);
    if (result.end == AttemptEnd::aborted) return;
    const bool succeeded = result.end == AttemptEnd::succeeded;
    if (!succeeded) {
      const std::string text = chat_error_to_string(result.error);
      chat_log->warn("{}{}", warning_prefix(spec.kind), text);
      if (sends_status(spec.kind)) sink.emit_to(kChatWindow, "chat-status", failed_payload(text));
    }
    const auto wait = policy.after_attempt(succeeded, timing.now() - start, timing.random());
    if (timing.sleep(wait, abort)) return;
  }
}

}  // namespace omra::community
