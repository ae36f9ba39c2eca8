/*
 * Keeps an event stream connected and turns what arrives into events for the chat window.
 * run_stream loops over attempt, which makes one connection, feeds its chunks to the event parser
 * and sends on the payloads that parse. The outcome decides whether a failure is logged and,
 * together with the attempt's length, how ReconnectPolicy sets the next wait. What differs between
 * the stream kinds comes mostly from one table. An abort ends the loop during the transfer or
 * during the wait.
 */
#include "community/chat_stream.hpp"

#include <array>
#include <random>
#include <string_view>

#include "community/event_json.hpp"
#include "community/event_stream_parser.hpp"
#include "json/writer.hpp"
#include "log/logging.hpp"
#include "net/abort_token.hpp"
#include "net/form_urlencode.hpp"
#include "text/unicode_text.hpp"

namespace omra::community {

namespace {

constexpr std::uint64_t first_delay_ms = 1000;
constexpr std::uint64_t max_delay_ms = 30000;
constexpr auto reset_after = std::chrono::seconds(30);
constexpr const char* chat_window = "chat";

// Indexed by the numeric value of StreamKind, so the rows must stay in the order of the
// enumerators.
constexpr std::array<StreamTraits, 4> traits_table = {{
    // general_chat
    {"/api/chat/stream", "chat-event", "chat stream", "chat sse: ", true, false, false},
    // server_chat
    {"/api/chat/stream", "chat-event", "l2 chat stream", "l2 chat sse: ", true, true, false},
    // private_messages
    {"/api/pm/stream", "pm-event", "l2 pm stream", "l2 pm sse: ", false, true, false},
    // clan
    {"/api/clan/stream", "clan-event", "l2 clan stream", "l2 clan sse: ", false, true, true},
}};

std::string connected_payload(const StreamSpec& spec) {
  if (spec.kind == StreamKind::server_chat)
    return "{\"connected\":true,\"server\":" + std::to_string(spec.server) + "}";
  return "{\"connected\":true}";
}

// The error text can hold quotes or line breaks from a server's body, so it goes through the
// writer, which escapes it, unlike the plain concatenation in connected_payload.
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

// The signature covers the path without its query, and an empty body. A spec without a user gives
// a request with none of the three headers.
net::Request stream_request(const CommunityEnv& env, const StreamSpec& spec) {
  net::Request request;
  request.url = stream_url(env, spec);
  if (spec.user) {
    // Read once, so that X-TS and the signature carry the same second.
    const std::int64_t ts = env.clock();
    const std::string_view path = stream_traits(spec.kind).path;
    request.headers = {{"X-User", spec.user->username},
                       {"X-TS", std::to_string(ts)},
                       {"X-Sig", spec.user->sign("GET", path, ts, {})}};
  }
  return request;
}

AttemptResult attempt(const CommunityEnv& env, shell::EventSink& sink, const StreamSpec& spec,
                      const StreamTiming& timing, const net::AbortToken& token) {
  const StreamTraits& traits = stream_traits(spec.kind);
  const std::string event_name(traits.message_event);
  EventStreamParser parser([&](std::string_view text) {
    // An event that is not one JSON value is dropped without a word.
    if (auto payload = event_payload(text)) sink.emit_to(chat_window, event_name, *payload);
  });

  std::uint16_t status = 0;
  std::optional<std::string> read_error;
  std::string refused_body;
  bool refused_body_lost = false;
  // Stays empty for an accepted answer, so the handler puts no time limit on a quiet stream; only
  // a refused head sets it.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  net::StreamHandler handler;
  handler.on_head = [&](const net::ResponseHead& head) {
    status = head.status;
    if (head.is_success()) {
      if (traits.sends_status) sink.emit_to(chat_window, "chat-status", connected_payload(spec));
    } else {
      deadline = std::chrono::steady_clock::now() + timing.refused_body_time;
    }
    return net::Flow::proceed;
  };
  handler.on_chunk = [&](std::string_view chunk) {
    if (status >= 200 && status <= 299) {
      if (auto fed = parser.feed(chunk); !fed) {
        read_error = std::move(fed.error());
        return net::Flow::stop;
      }
      return net::Flow::proceed;
    }
    // Tested before appending, so the buffer never passes the limit: with 65536 bytes allowed,
    // 60000 held and a chunk of 6000, the whole text is given up, while exactly 65536 still fits.
    if (refused_body.size() + chunk.size() > timing.refused_body_bytes) {
      refused_body_lost = true;
      return net::Flow::stop;
    }
    refused_body.append(chunk);
    return net::Flow::proceed;
  };
  handler.deadline = [&] { return deadline; };

  auto end = env.stream_http->stream(stream_request(env, spec), handler, &token);
  // Comes before the other outcomes, so a transfer cut by an abort is neither logged nor reported
  // to the window as a failure.
  if (token.aborted()) return {AttemptEnd::aborted, {}};
  // Zero means that on_head never ran, so there is no status to report.
  if (status == 0) {
    if (!end) return {AttemptEnd::failed, ChatError::http(end.error().display())};
    return {AttemptEnd::failed, ChatError::http("no answer")};
  }
  if (status < 200 || status > 299) {
    // A partial body is dropped as a whole; the error still carries the status.
    if (!end || refused_body_lost) refused_body.clear();
    return {AttemptEnd::failed, ChatError::server(status, text::lossy_utf8(refused_body))};
  }
  // A parser error stopped the transfer itself, so it is reported ahead of whatever the transfer
  // returned.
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
  // The reset comes before the delay is read, so it already shortens this wait: after a clean 45 s
  // attempt at 16000 ms, the wait is drawn around 1000 ms.
  if (succeeded && lasted >= reset_after) delay_ms_ = first_delay_ms;
  const std::uint64_t d = delay_ms_;
  // For d = 1000 this is 750 + random % 501, so 750 to 1250 ms. At the cap it is 22500 to 37500
  // ms, so a wait can exceed max_delay_ms.
  const std::uint64_t wait = d - d / 4 + random % (d / 2 + 1);
  // The stored delay runs 1000, 2000, 4000, 8000, 16000, 30000; doubling 16000 gives 32000, which
  // is cut to the cap.
  delay_ms_ = d * 2 >= max_delay_ms ? max_delay_ms : d * 2;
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

const StreamTraits& stream_traits(StreamKind kind) {
  return traits_table[static_cast<std::size_t>(kind)];
}

std::string stream_url(const CommunityEnv& env, const StreamSpec& spec) {
  const StreamTraits& traits = stream_traits(spec.kind);
  std::vector<net::QueryPair> query;
  if (traits.server_query) query.emplace_back("server", std::to_string(spec.server));
  if (traits.character_query) query.emplace_back("character", spec.character);
  return net::url_with_query(env.config.api_base_url + std::string(traits.path), query);
}

void run_stream(const CommunityEnv& env, shell::EventSink& sink, const StreamSpec& spec,
                const StreamTiming& timing, const runtime::AbortFlag& abort) {
  // The token shares the task's flag: an abort wakes a transfer that waits for a quiet server
  // at once.
  const net::AbortToken token(abort);
  const StreamTraits& traits = stream_traits(spec.kind);
  ReconnectPolicy policy;
  auto chat_log = log::logger("quillmoor_launcher_lib::chat");
  while (!abort.aborted()) {
    // Taken before connecting, so the time spent on the connection counts towards the 30 s that
    // reset the delay.
    const auto start = timing.now();
    AttemptResult result = attempt(env, sink, spec, timing, token);
    if (result.end == AttemptEnd::aborted) return;
    const bool succeeded = result.end == AttemptEnd::succeeded;
    if (!succeeded) {
      const std::string text = chat_error_to_string(result.error);
      chat_log->warn("{}{}", traits.warning_prefix, text);
      if (traits.sends_status) sink.emit_to(chat_window, "chat-status", failed_payload(text));
    }
    const auto wait = policy.after_attempt(succeeded, timing.now() - start, timing.random());
    if (timing.sleep(wait, abort)) return;
  }
}

}  // namespace omra::community
