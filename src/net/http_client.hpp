// An HTTP/1.1 client over libcurl.
//
// One `Client` is one configuration plus one connection cache (connections, TLS sessions and
// name look-ups are reused between its requests). It is safe to use from any number of
// threads at once; each call runs its transfer on the calling thread and blocks until the
// transfer has ended.
//
// Every client speaks only http and https, for the request and for every redirect; sends no
// header that the request does not name apart from Host, User-Agent (when configured) and
// Content-Length; and refuses a request whose URL or headers cannot be sent as they stand,
// before anything goes out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/abort_token.hpp"
#include "net/http_error.hpp"
#include "net/http_message.hpp"

namespace omra::net {

struct ClientOptions {
  // Sent as User-Agent; without one the request carries no such header.
  std::optional<std::string> user_agent;
  // Limit for one whole request, from connecting until the whole body has been read.
  // Zero: none.
  std::chrono::milliseconds total_timeout{0};
  // Limit for setting up the connection (TCP and TLS). Zero: libcurl's default of 300 s.
  std::chrono::milliseconds connect_timeout{0};
  // Ends a transfer whose rate stays below `min_rate` bytes per second for `min_rate_window`,
  // however long the transfer has run before, so that a host that trickles cannot hold a
  // transfer open for good; a slow line that keeps moving above it is never ended. The
  // failure is `timed_out`, worded as too slow. Zero window: no such limit.
  std::uint32_t min_rate = 1;
  std::chrono::seconds min_rate_window{0};
  // TCP keep-alive: probes start after the connection has been idle this long and repeat at
  // this interval, so a peer that is gone without closing (a half-open connection) ends the
  // transfer with a read error. Zero: no probes.
  std::chrono::seconds tcp_keepalive{0};
  // Redirects followed at most; zero answers a 3xx as it is.
  int max_redirects = 0;
  // Extra trust anchors, PEM, as a file or in memory; they replace the default bundle file
  // while the system's certificate folder stays trusted.
  std::string ca_file;
  std::string ca_pem;
};

enum class Flow { proceed, stop };

// Callbacks of a streamed transfer, called on the transfer's thread. `on_head` comes once,
// before any body byte; returning `stop` there ends the transfer without reading the body
// (the status-first order). `on_chunk` gets the body piece by piece as it arrives, in sizes
// that the network decides; `stop` ends the transfer. Either may be empty (an empty
// `on_chunk` drops the body). An exception thrown by a callback ends the transfer, which then
// fails with its text: a `transport` error before the head was handed over, a `body` error
// after it ("...: response handler failed: {what}").
struct StreamHandler {
  std::function<Flow(const ResponseHead&)> on_head;
  std::function<Flow(std::string_view)> on_chunk;
  // How much libcurl receives at a time, and so the largest piece `on_chunk` gets over plain
  // HTTP (a TLS record bounds it over HTTPS); 0: libcurl's own 16 KiB. At most 10 MiB.
  std::size_t receive_buffer = 0;
  // Asked after every callback and every wait: a moment after which the transfer ends as
  // `timed_out`, or nothing. It lets a caller bound one stage of a transfer that has no limit
  // of its own (the body of a refused answer on the event-stream client), even while the
  // server sends nothing.
  std::function<std::optional<std::chrono::steady_clock::time_point>()> deadline;
};

enum class StreamEnd {
  completed,  // the body ended as the server framed it
  stopped,    // a callback returned `stop`
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const;

  // Sends the request and reads the whole answer. Any status counts as an answer here; see
  // `status_error` for the 4xx/5xx rule. With `max_body_bytes`, an announced or received
  // body longer than that ends the transfer with `body_too_large`.
  std::expected<Response, HttpError> fetch(
      const Request& request, const AbortToken* abort = nullptr,
      std::optional<std::uint64_t> max_body_bytes = std::nullopt) const;

  // Sends the request and hands the answer to `handler` as it arrives. A failure after
  // `on_head` has been called is a `body` error (or `timed_out` / `aborted`).
  std::expected<StreamEnd, HttpError> stream(const Request& request, const StreamHandler& handler,
                                             const AbortToken* abort = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A request read status first: a success ends the transfer at its head (its body is not
// wanted); another status reads the body, which is empty when it breaks off or passes
// `max_body_bytes`.
struct StatusFirst {
  std::uint16_t status = 0;  // 0: no head arrived, and `failure` says why
  ResponseHead head;
  std::string body;
  std::optional<HttpError> failure;
  bool is_success() const { return status >= 200 && status <= 299; }
};
StatusFirst send_status_first(const Client& client, const Request& request,
                              std::optional<std::uint64_t> max_body_bytes = std::nullopt);

// Sets libcurl up for the process where it is linked into the executable (Windows): call it
// on the main thread before other threads start, the safe order on every libcurl build. Where
// libcurl is loaded with the first transfer it does nothing: that load sets it up, on a build
// whose set-up may run beside other threads (see `curl_library`).
void global_init();

}  // namespace omra::net
