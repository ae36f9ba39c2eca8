#include "net/relay_pipe.hpp"

#include <openssl/err.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <string>
#include <vector>

#include "net/relay_socket.hpp"
#include "net/tls_client_session.hpp"

namespace omra::net {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

RelayFailure failure_at(std::string stage, std::string text) {
  return RelayFailure{std::move(stage), std::move(text)};
}

// Both directions of one relayed connection over one TLS session that reads and writes the
// upstream socket itself. A failure in either closes the whole connection: it cancels
// whatever the other direction waits for.
struct Pipe {
  tcp::socket& client;
  tcp::socket& upstream;
  SSL* ssl;
  std::size_t buffer_size;
  std::optional<RelayFailure> failure;

  void fail(RelayFailure f) {
    if (!failure) failure = std::move(f);
    asio::error_code ignored;
    client.cancel(ignored);
    upstream.cancel(ignored);
  }
  bool failed() const { return failure.has_value(); }

  // Waits until the upstream socket can do what the TLS layer asked for.
  asio::awaitable<bool> wait_for_upstream(int ssl_error, const char* stage) {
    auto wait =
        ssl_error == SSL_ERROR_WANT_WRITE ? tcp::socket::wait_write : tcp::socket::wait_read;
    auto [ec] = co_await upstream.async_wait(wait, use_tuple);
    if (failed()) co_return false;
    if (ec) {
      fail(failure_at(stage, std::string(stage) + ": " + ec.message()));
      co_return false;
    }
    co_return true;
  }

  static bool wants_io(int e) { return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE; }

  // Nothing when the handshake succeeded; the server's certificate is checked inside it.
  asio::awaitable<std::optional<RelayFailure>> handshake() {
    for (;;) {
      ERR_clear_error();
      int r = SSL_do_handshake(ssl);
      if (r == 1) co_return std::nullopt;
      int e = SSL_get_error(ssl, r);
      if (!wants_io(e)) co_return failure_at("tls handshake", tls_failure(ssl, e, "tls handshake"));
      if (!co_await wait_for_upstream(e, "tls handshake")) co_return failure;
    }
  }

  asio::awaitable<bool> tls_write(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      ERR_clear_error();
      std::size_t written = 0;
      int r = SSL_write_ex(ssl, data, size, &written);
      if (r == 1) {
        data += written;
        size -= written;
        continue;
      }
      int e = SSL_get_error(ssl, r);
      if (!wants_io(e)) {
        fail(failure_at("write to upstream", tls_failure(ssl, e, "write to upstream")));
        co_return false;
      }
      if (!co_await wait_for_upstream(e, "write to upstream")) co_return false;
    }
    co_return true;
  }

  // Sends our close_notify and nothing else: the upstream's answer may still be on its way.
  // Marking the peer's close as received for the length of the call keeps the shutdown from
  // waiting for (and reading) the peer's own close_notify; the mark is taken back at once so
  // that reading goes on.
  asio::awaitable<bool> tls_half_close() {
    for (;;) {
      int mode = SSL_get_shutdown(ssl);
      SSL_set_shutdown(ssl, mode | SSL_RECEIVED_SHUTDOWN);
      ERR_clear_error();
      int r = SSL_shutdown(ssl);
      int e = r < 0 ? SSL_get_error(ssl, r) : SSL_ERROR_NONE;
      SSL_set_shutdown(ssl, mode | SSL_SENT_SHUTDOWN);
      if (r >= 0) co_return true;
      if (e != SSL_ERROR_WANT_WRITE) {
        fail(failure_at("close toward upstream", tls_failure(ssl, e, "close toward upstream")));
        co_return false;
      }
      if (!co_await wait_for_upstream(e, "close toward upstream")) co_return false;
    }
  }

  asio::awaitable<void> client_to_upstream() {
    std::vector<unsigned char> buffer(buffer_size);
    for (;;) {
      auto [ec, n] = co_await client.async_read_some(asio::buffer(buffer), use_tuple);
      if (failed()) co_return;
      if (ec == asio::error::eof) {
        co_await tls_half_close();
        co_return;
      }
      if (ec) {
        fail(failure_at("read from client", "read from client: " + ec.message()));
        co_return;
      }
      if (!co_await tls_write(buffer.data(), n)) co_return;
    }
  }

  // Takes what the TLS layer has without waiting, up to a full buffer; the last read's
  // state, SSL_ERROR_WANT_READ when it stopped early by choice.
  int drain_into(std::vector<unsigned char>& buffer, std::size_t& filled) {
    filled = 0;
    while (filled < buffer.size()) {
      ERR_clear_error();
      std::size_t got = 0;
      int r = SSL_read_ex(ssl, buffer.data() + filled, buffer.size() - filled, &got);
      if (r != 1) return SSL_get_error(ssl, r);
      filled += got;
      // Nothing more buffered after a short record: another read would most likely only
      // learn from the socket that nothing has come yet. Pass this on and wait. Full records
      // mean a stream of data, worth reading on into the same send.
      if (!SSL_has_pending(ssl) && got < SSL3_RT_MAX_PLAIN_LENGTH) return SSL_ERROR_WANT_READ;
    }
    return SSL_ERROR_NONE;
  }

  asio::awaitable<void> upstream_to_client() {
    std::vector<unsigned char> buffer(buffer_size);
    for (;;) {
      std::size_t filled = 0;
      const int state = drain_into(buffer, filled);
      const bool ended = state == SSL_ERROR_ZERO_RETURN;
      if (state != SSL_ERROR_NONE && !wants_io(state) && !ended) {
        fail(failure_at("read from upstream", tls_failure(ssl, state, "read from upstream")));
        co_return;
      }
      if (filled > 0) {
        auto [ec, n] =
            co_await asio::async_write(client, asio::buffer(buffer.data(), filled), use_tuple);
        if (failed()) co_return;
        if (ec) {
          fail(failure_at("write to client", "write to client: " + ec.message()));
          co_return;
        }
      }
      if (ended) {
        asio::error_code ignored;
        client.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      if (state != SSL_ERROR_NONE && !co_await wait_for_upstream(state, "read from upstream"))
        co_return;
    }
  }
};

// The name lookup runs on a thread of its own and cannot be cut short: past the deadline the
// relay stops waiting for it, and its answer, when it comes, finds no one.
struct Lookup {
  explicit Lookup(const asio::any_io_executor& executor) : resolver(executor), done(executor) {}
  tcp::resolver resolver;
  asio::steady_timer done;
  bool finished = false;
  asio::error_code error;
  tcp::resolver::results_type results;
};

asio::awaitable<std::expected<tcp::resolver::results_type, RelayFailure>> resolve_before(
    const RelayRoute& route, Clock::time_point deadline) {
  auto lookup = std::make_shared<Lookup>(co_await asio::this_coro::executor);
  lookup->done.expires_at(deadline);
  lookup->resolver.async_resolve(
      route.upstream_host, std::to_string(route.upstream_port),
      [lookup](const asio::error_code& ec, tcp::resolver::results_type results) {
        lookup->finished = true;
        lookup->error = ec;
        lookup->results = std::move(results);
        lookup->done.cancel();
      });
  co_await lookup->done.async_wait(use_tuple);
  const std::string stage = "resolve " + route.upstream_host;
  if (!lookup->finished) co_return std::unexpected(failure_at("resolve", stage + ": timed out"));
  if (lookup->error)
    co_return std::unexpected(failure_at("resolve", stage + ": " + lookup->error.message()));
  co_return std::move(lookup->results);
}

// Tries the resolved addresses in order; empty when one took the connection, else the last
// failure.
asio::awaitable<std::string> connect_upstream(tcp::socket& upstream,
                                              const tcp::resolver::results_type& endpoints) {
  std::string connect_failure = "could not resolve to any address";
  for (const auto& entry : endpoints) {
    const tcp::endpoint& target = entry.endpoint();
    if (auto opened = relay_socket::open_for(upstream, target); !opened) {
      connect_failure = opened.error();
      continue;
    }
    auto [connect_error] = co_await upstream.async_connect(target, use_tuple);
    if (!connect_error) co_return std::string();
    connect_failure = connect_error.message();
    asio::error_code ignored;
    upstream.close(ignored);
  }
  co_return connect_failure;
}

// The upstream connection, connected within the deadline.
asio::awaitable<std::optional<RelayFailure>> open_upstream(tcp::socket& upstream,
                                                           const RelayRoute& route,
                                                           asio::steady_timer& deadline) {
  auto endpoints = co_await resolve_before(route, deadline.expiry());
  if (!endpoints) co_return std::move(endpoints.error());
  const std::string where = route.upstream_host + ":" + std::to_string(route.upstream_port);
  auto connected =
      co_await (connect_upstream(upstream, *endpoints) || deadline.async_wait(use_tuple));
  if (connected.index() == 1) co_return failure_at("connect", "connect " + where + ": timed out");
  if (const std::string& failed = std::get<0>(connected); !failed.empty())
    co_return failure_at("connect", "connect " + where + ": " + failed);
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<RelayFailure>> relay_connection(tcp::socket& client,
                                                              PipeSettings settings) {
  const RelayRoute& route = settings.route;
  const std::string& server_name =
      route.server_name.empty() ? route.upstream_host : route.server_name;
  if (!is_checkable_server_name(server_name))
    co_return failure_at("server name", "invalid server name: " + server_name);

  // One deadline over the lookup, the connect and the handshake: a site that accepts and then
  // never answers must not hold the client's connection for good.
  tcp::socket upstream(client.get_executor());
  asio::steady_timer deadline(client.get_executor());
  deadline.expires_after(settings.connect_timeout);
  if (auto failed = co_await open_upstream(upstream, route, deadline)) co_return failed;

  asio::error_code ignored;
  upstream.set_option(tcp::no_delay(true), ignored);
  client.set_option(tcp::no_delay(true), ignored);

  auto ssl = new_client_session(settings.tls, static_cast<std::intptr_t>(upstream.native_handle()),
                                server_name);
  if (!ssl) co_return failure_at("tls", "tls: " + ssl.error());
  Pipe pipe{client, upstream, ssl->get(), settings.buffer_size, std::nullopt};
  auto shaken = co_await (pipe.handshake() || deadline.async_wait(use_tuple));
  if (shaken.index() == 1) co_return failure_at("tls handshake", "tls handshake: timed out");
  if (auto& failed = std::get<0>(shaken)) co_return std::move(failed);
  co_await (pipe.client_to_upstream() && pipe.upstream_to_client());
  upstream.close(ignored);
  co_return std::move(pipe.failure);
}

}  // namespace omra::net
