#include "net/relay_pipe.hpp"

#include <openssl/err.h>

#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "net/relay_lane.hpp"
#include "net/relay_socket.hpp"
#include "net/tls_client_session.hpp"

namespace omra::net {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Buffers per direction; the direction's buffer size is shared among them. With the default
// size, eight of 64 KiB let the reading side stay well ahead of the writing side, and a
// sleeping producer is woken only once per 256 KiB passed on; fewer or smaller ones measured
// slower in bulk transfers.
constexpr std::size_t lane_slots = 8;
// A piece below one TLS record is passed on by the thread that read it when the other side is
// idle: it is little work, and waking the other thread would cost more than doing it.
constexpr std::size_t inline_limit = 16 * 1024;

RelayFailure failure_at(std::string stage, std::string text) {
  return RelayFailure{std::move(stage), std::move(text)};
}

bool wants_io(int e) { return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE; }

// What the upstream socket must become before the TLS call asking for it is tried again.
tcp::socket::wait_type wait_for(int ssl_error) {
  return ssl_error == SSL_ERROR_WANT_WRITE ? tcp::socket::wait_write : tcp::socket::wait_read;
}

// Nothing when the handshake succeeded; the server's certificate is checked inside it.
asio::awaitable<std::optional<RelayFailure>> handshake(tcp::socket& upstream, SSL* ssl) {
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl);
    if (r == 1) co_return std::nullopt;
    int e = SSL_get_error(ssl, r);
    if (!wants_io(e)) co_return failure_at("tls handshake", tls_failure(ssl, e, "tls handshake"));
    auto [ec] = co_await upstream.async_wait(wait_for(e), use_tuple);
    if (ec) co_return failure_at("tls handshake", "tls handshake: " + ec.message());
  }
}

// Takes what the TLS layer has without waiting, up to a full slot; the last read's state,
// SSL_ERROR_WANT_READ when it stopped early by choice.
int drain_into(SSL* ssl, RelayLane::Slot& slot) {
  while (slot.size < slot.bytes.size()) {
    ERR_clear_error();
    std::size_t got = 0;
    int r = SSL_read_ex(ssl, slot.bytes.data() + slot.size, slot.bytes.size() - slot.size, &got);
    if (r != 1) return SSL_get_error(ssl, r);
    slot.size += got;
    // Nothing more buffered after a short record: another read would most likely only
    // learn from the socket that nothing has come yet. Pass this on and wait. Full records
    // mean a stream of data, worth reading on into the same slot.
    if (!SSL_has_pending(ssl) && got < SSL3_RT_MAX_PLAIN_LENGTH) return SSL_ERROR_WANT_READ;
  }
  return SSL_ERROR_NONE;
}

// Sends our close_notify and nothing else: the upstream's answer may still be on its way.
// Marking the peer's close as received for the length of the call keeps the shutdown from
// waiting for (and reading) the peer's own close_notify; the mark is taken back at once so
// that reading goes on. SSL_ERROR_NONE once it is sent.
int send_close_notify(SSL* ssl) {
  int mode = SSL_get_shutdown(ssl);
  SSL_set_shutdown(ssl, mode | SSL_RECEIVED_SHUTDOWN);
  ERR_clear_error();
  int r = SSL_shutdown(ssl);
  int e = r < 0 ? SSL_get_error(ssl, r) : SSL_ERROR_NONE;
  SSL_set_shutdown(ssl, mode | SSL_SENT_SHUTDOWN);
  return e;
}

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

// Both directions of one relayed connection over one TLS session that reads and writes the
// upstream socket itself. Every handler holds the connection; it ends (and closes both
// sockets) when the last one is gone. A failure in either direction ends both: it cancels
// whatever each side waits for.
//
// Upload: the client side reads into `up_`, the TLS side encrypts and sends (`write_upstream`).
// Download: the TLS side reads and decrypts into `down_`, the client side sends
// (`write_client`). Each Asio socket is used by its own side's thread only; the TLS session
// is used under `ssl_mutex_` only, by the TLS side or, for a small piece, by the client side.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::io_context& tls_io, tcp::socket client, PipeSettings settings, RelayEnded ended)
      : client_side_(client.get_executor()),
        tls_side_(tls_io.get_executor()),
        client_(std::move(client)),
        upstream_(tls_io),
        client_handle_(client_.native_handle()),
        settings_(settings),
        up_(lane_slots, settings.buffer_size / lane_slots),
        down_(lane_slots, settings.buffer_size / lane_slots),
        ended_(std::move(ended)) {}

  // Nothing refers to the connection any more: no handler of either side is left, so neither
  // socket is in use on another thread.
  ~Connection() {
    asio::error_code ignored;
    upstream_.close(ignored);
    client_.close(ignored);
    if (settings_.stopping.load()) return;
    try {
      ended_(failure_);
    } catch (...) {
      // A reporting callback that throws must not take the relay's thread with it.
    }
  }

  static void start(const std::shared_ptr<Connection>& self) {
    asio::co_spawn(self->tls_side_, self->open(self), asio::detached);
  }

 private:
  using Step = void (Connection::*)();
  using Lock = std::unique_lock<std::mutex>;

  // On the TLS side; `self` keeps the connection alive while it opens.
  asio::awaitable<void> open([[maybe_unused]] std::shared_ptr<Connection> self) {
    std::optional<RelayFailure> failed;
    try {
      failed = co_await connect_and_shake();
    } catch (const std::exception& e) {
      failed = RelayFailure{"relay", e.what()};
    }
    if (failed) {
      fail(std::move(*failed));
      co_return;
    }
    wake(client_side_, &Connection::read_client);
    read_upstream();
  }

  asio::awaitable<std::optional<RelayFailure>> connect_and_shake() {
    const RelayRoute& route = settings_.route;
    const std::string& server_name =
        route.server_name.empty() ? route.upstream_host : route.server_name;
    if (!is_checkable_server_name(server_name))
      co_return failure_at("server name", "invalid server name: " + server_name);

    // One deadline over the lookup, the connect and the handshake: a site that accepts and
    // then never answers must not hold the client's connection for good.
    asio::steady_timer deadline(tls_side_);
    deadline.expires_after(settings_.connect_timeout);
    if (auto failed = co_await open_upstream(upstream_, route, deadline)) co_return failed;

    // The client side starts only after the handshake: until then nothing else touches the
    // client socket, so this thread may set it up.
    asio::error_code ignored;
    upstream_.set_option(tcp::no_delay(true), ignored);
    client_.set_option(tcp::no_delay(true), ignored);
    asio::error_code blocking;
    client_.non_blocking(true, blocking);
    client_writes_at_once_ = !blocking;

    auto ssl = new_client_session(
        settings_.tls, static_cast<std::intptr_t>(upstream_.native_handle()), server_name);
    if (!ssl) co_return failure_at("tls", "tls: " + ssl.error());
    ssl_ = std::move(*ssl);
    auto shaken = co_await (handshake(upstream_, ssl_.get()) || deadline.async_wait(use_tuple));
    if (shaken.index() == 1) co_return failure_at("tls handshake", "tls handshake: timed out");
    co_return std::move(std::get<0>(shaken));
  }

  void fail(RelayFailure f) {
    {
      std::lock_guard lock(failure_mutex_);
      if (failure_) return;
      failure_ = std::move(f);
    }
    failed_.store(true);
    auto self = shared_from_this();
    asio::post(client_side_, [self] {
      asio::error_code ignored;
      self->client_.cancel(ignored);
    });
    asio::post(tls_side_, [self] {
      asio::error_code ignored;
      self->upstream_.cancel(ignored);
    });
  }
  void fail_at(const char* stage, const asio::error_code& ec) {
    fail(failure_at(stage, std::string(stage) + ": " + ec.message()));
  }
  bool failed() const { return failed_.load(); }

  // Starts `step` on a side's thread: on the other side's, which sleeps, it is the only
  // wake-up between them; on its own, it queues the step behind what waits there.
  void wake(const asio::any_io_executor& side, Step step) {
    asio::post(side, [self = shared_from_this(), step] { ((*self).*step)(); });
  }

  // On the TLS side: `then` once the upstream socket can do what the TLS layer asked for.
  void wait_upstream(int ssl_error, const char* stage, Step then) {
    upstream_.async_wait(wait_for(ssl_error),
                         [self = shared_from_this(), stage, then](const asio::error_code& ec) {
                           if (self->failed()) return;
                           if (ec) return self->fail_at(stage, ec);
                           ((*self).*then)();
                         });
  }

  // Upload, client side: reads into the next free slot.
  void read_client() {
    if (failed()) return;
    RelayLane::Slot* slot = up_.free_slot();
    if (slot == nullptr) return;  // `write_upstream` wakes this again once it frees half
    client_.async_read_some(
        asio::buffer(slot->bytes),
        [self = shared_from_this(), slot](const asio::error_code& ec, std::size_t n) {
          self->client_read(*slot, ec, n);
        });
  }

  void client_read(RelayLane::Slot& slot, const asio::error_code& ec, std::size_t n) {
    if (failed()) return;
    if (ec == asio::error::eof) {
      if (up_.end_input()) wake(tls_side_, &Connection::write_upstream);
      return;
    }
    if (ec) return fail_at("read from client", ec);
    slot.size = n;
    if (n < inline_limit && up_.consumer_idle()) {
      // Nothing queued and the TLS side not sending: the piece goes out from here unless the
      // TLS side is inside the session just now, or the upstream takes no more at once.
      if (Lock lock(ssl_mutex_, std::try_to_lock); lock.owns_lock()) {
        const int e = write_through(slot);
        if (e == SSL_ERROR_NONE) return read_client();  // the slot is free again
        if (!wants_io(e)) {
          lock.unlock();
          return fail(
              failure_at("write to upstream", tls_failure(ssl_.get(), e, "write to upstream")));
        }
      }
    }
    if (up_.publish()) wake(tls_side_, &Connection::write_upstream);
    read_client();
  }

  // Encrypts and sends the rest of `slot`, under the session's lock; SSL_ERROR_NONE once all
  // of it is sent, else the state that stopped it (`done` counts what went).
  int write_through(RelayLane::Slot& slot) {
    SSL* ssl = ssl_.get();
    while (slot.done < slot.size) {
      ERR_clear_error();
      std::size_t written = 0;
      int r = SSL_write_ex(ssl, slot.bytes.data() + slot.done, slot.size - slot.done, &written);
      if (r != 1) return SSL_get_error(ssl, r);
      slot.done += written;
    }
    return SSL_ERROR_NONE;
  }

  // The writing side's loop over `lane`: `send` passes a slot on whole (false: it waits, and
  // starts this loop again, or the connection failed), `at_end` runs once the input has ended
  // and everything is passed on; freeing half the ring wakes a producer that waited for room.
  // After a ring's worth it lets the other connections of its thread go first.
  template <class Send, class AtEnd>
  void pass_through(RelayLane& lane, Send send, AtEnd at_end, const asio::any_io_executor& side,
                    Step again, const asio::any_io_executor& producer_side, Step producer) {
    for (std::size_t passed = 0;; ++passed) {
      if (failed()) return;
      if (passed == lane_slots) return wake(side, again);
      RelayLane::Slot* slot = nullptr;
      const RelayLane::Next next = lane.next(slot);
      if (next == RelayLane::Next::idle) return;
      if (next == RelayLane::Next::ended) return at_end();
      if (!send(*slot)) return;
      if (lane.release()) wake(producer_side, producer);
    }
  }

  // Upload, TLS side: sends every published slot, then, at the client's end, our
  // close_notify.
  void write_upstream() {
    pass_through(
        up_, [this](RelayLane::Slot& slot) { return send_upstream(slot); },
        [this] { close_toward_upstream(); }, tls_side_, &Connection::write_upstream, client_side_,
        &Connection::read_client);
  }

  bool send_upstream(RelayLane::Slot& slot) {
    Lock lock(ssl_mutex_);
    const int e = write_through(slot);
    if (e == SSL_ERROR_NONE) return true;
    if (!wants_io(e))
      fail(failure_at("write to upstream", tls_failure(ssl_.get(), e, "write to upstream")));
    else
      wait_upstream(e, "write to upstream", &Connection::write_upstream);
    return false;
  }

  void close_toward_upstream() {
    if (failed()) return;
    Lock lock(ssl_mutex_);
    SSL* ssl = ssl_.get();
    int e = send_close_notify(ssl);
    if (e == SSL_ERROR_NONE) return;
    if (e != SSL_ERROR_WANT_WRITE)
      return fail(
          failure_at("close toward upstream", tls_failure(ssl, e, "close toward upstream")));
    wait_upstream(e, "close toward upstream", &Connection::close_toward_upstream);
  }

  // Download, TLS side: decrypts into free slots while the TLS layer has data; after a ring's
  // worth it lets the other connections of its thread go first.
  void read_upstream() {
    for (std::size_t filled = 0;; ++filled) {
      if (failed()) return;
      if (filled == lane_slots) return wake(tls_side_, &Connection::read_upstream);
      RelayLane::Slot* slot = down_.free_slot();
      if (slot == nullptr) return;  // `write_client` wakes this again once it frees half
      Lock lock(ssl_mutex_);
      SSL* ssl = ssl_.get();
      const int state = drain_into(ssl, *slot);
      const bool ended = state == SSL_ERROR_ZERO_RETURN;
      if (state != SSL_ERROR_NONE && !wants_io(state) && !ended)
        return fail(
            failure_at("read from upstream", tls_failure(ssl, state, "read from upstream")));
      lock.unlock();
      if (slot->size > 0 && !send_at_once(*slot) && down_.publish())
        wake(client_side_, &Connection::write_client);
      if (failed()) return;
      if (ended) {
        if (down_.end_input()) wake(client_side_, &Connection::write_client);
        return;
      }
      if (state != SSL_ERROR_NONE)
        return wait_upstream(state, "read from upstream", &Connection::read_upstream);
    }
  }

  // Download, TLS side: a small piece with nothing queued before it and the client side not
  // sending goes straight to the client socket. True when it is all sent (or the send failed:
  // the connection then ends); false leaves the rest (`done` counts what went) to be queued.
  bool send_at_once(RelayLane::Slot& slot) {
    if (!client_writes_at_once_ || slot.size >= inline_limit || !down_.consumer_idle())
      return false;
    while (slot.done < slot.size) {
      const relay_socket::Sent sent = relay_socket::send_now(
          client_handle_, slot.bytes.data() + slot.done, slot.size - slot.done);
      if (sent.error) {
        fail(failure_at("write to client", "write to client: " + sent.error.message()));
        return true;
      }
      if (sent.would_block) return false;
      slot.done += sent.size;
    }
    return true;
  }

  // Download, client side: sends every published slot, then, at the upstream's end, ends the
  // client's receiving side with a TCP half-close.
  void write_client() {
    pass_through(
        down_, [this](RelayLane::Slot& slot) { return send_to_client(slot); },
        [this] {
          asio::error_code ignored;
          client_.shutdown(tcp::socket::shutdown_send, ignored);
        },
        client_side_, &Connection::write_client, tls_side_, &Connection::read_upstream);
  }

  bool send_to_client(RelayLane::Slot& slot) {
    while (slot.done < slot.size) {
      auto rest = asio::buffer(slot.bytes.data() + slot.done, slot.size - slot.done);
      if (client_writes_at_once_) {
        asio::error_code ec;
        std::size_t n = client_.write_some(rest, ec);
        if (!ec) {
          slot.done += n;
          continue;
        }
        if (ec != asio::error::would_block && ec != asio::error::try_again) {
          fail_at("write to client", ec);
          return false;
        }
      }
      // The client takes no more for now: the rest goes out as it makes room.
      asio::async_write(
          client_, rest,
          [self = shared_from_this(), &slot](const asio::error_code& ec, std::size_t n) {
            if (self->failed()) return;
            if (ec) return self->fail_at("write to client", ec);
            slot.done += n;
            self->write_client();
          });
      return false;
    }
    return true;
  }

  asio::any_io_executor client_side_;
  asio::any_io_executor tls_side_;
  tcp::socket client_;    // client side
  tcp::socket upstream_;  // TLS side
  // For the TLS side's sends to the client.
  tcp::socket::native_handle_type client_handle_;
  // Whether the client socket's writes return at once when it takes nothing more.
  bool client_writes_at_once_ = false;
  std::mutex ssl_mutex_;
  SslPtr ssl_;  // under `ssl_mutex_` once copying has begun
  PipeSettings settings_;
  RelayLane up_;
  RelayLane down_;

  std::mutex failure_mutex_;
  std::optional<RelayFailure> failure_;
  std::atomic<bool> failed_{false};
  RelayEnded ended_;
};

}  // namespace

void start_relay_connection(asio::io_context& tls_io, tcp::socket client, PipeSettings settings,
                            RelayEnded ended) {
  Connection::start(
      std::make_shared<Connection>(tls_io, std::move(client), settings, std::move(ended)));
}

}  // namespace omra::net
