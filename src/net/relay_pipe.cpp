#include "net/relay_pipe.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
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
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
// A piece from the client below one TLS record is encrypted and sent by the client side
// itself when the TLS side is idle: it is little work, and waking the other thread would cost
// more than doing it.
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

// Decrypts everything the TLS layer can from what it has been given, up to a full slot; the
// last read's state (SSL_ERROR_WANT_READ once the received bytes are used up).
int decrypt_into(SSL* ssl, RelayLane::Slot& slot) {
  while (slot.size < slot.bytes.size()) {
    ERR_clear_error();
    std::size_t got = 0;
    int r = SSL_read_ex(ssl, slot.bytes.data() + slot.size, slot.bytes.size() - slot.size, &got);
    if (r != 1) return SSL_get_error(ssl, r);
    slot.size += got;
  }
  return SSL_ERROR_NONE;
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

// Both directions of one relayed connection over one TLS session that writes the upstream
// socket itself and reads what the TLS side has received from it. Every handler holds the
// connection; it ends (and closes both sockets) when the last one is gone. A failure in either
// direction ends both: it cancels whatever each side waits for.
//
// Upload: the client side reads into `up_`, the TLS side encrypts and sends (`write_upstream`).
// Download: the TLS side receives the upstream's bytes into `down_` as they come, the client
// side decrypts them (the session reads them out of the ring) and sends (`write_client`), so
// that receiving and decrypting go on at the same time. Each Asio socket is used by its own
// side's thread only; the TLS session is used under `ssl_mutex_` only: for writing by the TLS
// side or, for a small piece, by the client side, for reading by the client side.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(asio::io_context& tls_io, tcp::socket client, PipeSettings settings, RelayEnded ended)
      : client_side_(client.get_executor()),
        tls_side_(tls_io.get_executor()),
        client_(std::move(client)),
        upstream_(tls_io),
        settings_(settings),
        up_(lane_slots, settings.buffer_size / lane_slots),
        down_(lane_slots, settings.buffer_size / lane_slots),
        upstream_handle_(upstream_.native_handle()),
        ended_(std::move(ended)) {
    plain_.bytes.resize(std::max<std::size_t>(settings.buffer_size / lane_slots, 1));
  }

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
    if (auto failed = std::move(std::get<0>(shaken))) co_return failed;
    upstream_handle_ = upstream_.native_handle();
    if (!use_relay_buffers())
      co_return failure_at("tls", "tls: " + openssl_reason(ERR_get_error()));
    co_return std::nullopt;
  }

  // From the end of the handshake on, the session reads what the TLS side has received into
  // `down_` rather than the socket (what it had read ahead of the handshake's end it keeps),
  // and writes into `out_`, which always takes everything: a write never stops half way, so a
  // read may always send (the answer to a key update) and the two sides never wait for each
  // other inside the session.
  bool use_relay_buffers() {
    BIO* both = BIO_new(relay_bio_method());
    if (both == nullptr) return false;
    BIO_set_data(both, this);
    BIO_set_init(both, 1);
    SSL_set_bio(ssl_.get(), both, both);
    return true;
  }

  static BIO_METHOD* relay_bio_method() {
    static const std::unique_ptr<BIO_METHOD, decltype(&BIO_meth_free)> method(
        [] {
          BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relay");
          if (m == nullptr) return m;
          BIO_meth_set_write_ex(m, [](BIO* bio, const char* data, std::size_t size,
                                      std::size_t* written) {
            auto* self = static_cast<Connection*>(BIO_get_data(bio));
            BIO_clear_retry_flags(bio);
            *written = size;
            return self->accept_written(reinterpret_cast<const unsigned char*>(data), size) ? 1 : 0;
          });
          BIO_meth_set_read_ex(m, [](BIO* bio, char* out, std::size_t size, std::size_t* read) {
            auto* self = static_cast<Connection*>(BIO_get_data(bio));
            BIO_clear_retry_flags(bio);
            *read = self->take_received(reinterpret_cast<unsigned char*>(out), size);
            if (*read > 0) return 1;
            if (!self->received_all_) BIO_set_retry_read(bio);
            return 0;
          });
          BIO_meth_set_ctrl(m, [](BIO* bio, int command, long, void*) -> long {
            auto* self = static_cast<Connection*>(BIO_get_data(bio));
            if (command == BIO_CTRL_EOF) return self->received_all_ ? 1 : 0;
            return command == BIO_CTRL_FLUSH ? 1 : 0;
          });
          return m;
        }(),
        &BIO_meth_free);
    return method.get();
  }

  // Under `ssl_mutex_`: up to `size` of the received bytes, in order; none when nothing has
  // come yet (the TLS side's next `publish` then starts `write_client`) or everything has been
  // taken and the upstream ended (`received_all_`).
  std::size_t take_received(unsigned char* out, std::size_t size) {
    std::size_t taken = 0;
    while (taken < size) {
      RelayLane::Slot* slot = nullptr;
      const RelayLane::Next next = down_.next(slot);
      if (next == RelayLane::Next::ended) received_all_ = true;
      if (next != RelayLane::Next::slot) break;
      const std::size_t n = std::min(size - taken, slot->size - slot->done);
      std::memcpy(out + taken, slot->bytes.data() + slot->done, n);
      slot->done += n;
      taken += n;
      if (slot->done == slot->size && down_.release()) wake(tls_side_, &Connection::read_upstream);
    }
    return taken;
  }

  // Under `ssl_mutex_`, for the session's every write: with nothing queued it goes to the
  // socket at once, and what the socket does not take becomes the rest that the next
  // `send_written` sends; else it is queued behind the send under way. False when the socket
  // failed (`errno` says why, for the session's report).
  bool accept_written(const unsigned char* data, std::size_t size) {
    {
      std::lock_guard lock(out_mutex_);
      if (sending_) {
        out_.insert(out_.end(), data, data + size);
        return true;
      }
      sending_ = true;
    }
    std::size_t done = 0;
    std::error_code error;
    while (done < size) {
      const relay_socket::Moved sent =
          relay_socket::send_now(upstream_handle_, data + done, size - done);
      if (sent.error) error = sent.error;
      if (sent.error || sent.would_block) break;
      done += sent.size;
    }
    std::lock_guard lock(out_mutex_);
    if (error) {
      sending_ = false;
      errno = error.value();
      return false;
    }
    if (done == size) {
      sending_ = false;
    } else {
      // This thread stays the sender until its `send_written` (or another's) takes the rest on.
      sending_buffer_.assign(data + done, data + size);
      sending_done_ = 0;
      rest_waits_ = true;
    }
    return true;
  }

  // After a session call that may have written: sends what it left, unless a send is under
  // way already (which then sends this too). From the client side it sends what the socket
  // takes at once and leaves any rest to the TLS side, whose socket object alone may wait.
  void send_written(bool on_tls_side) {
    {
      std::lock_guard lock(out_mutex_);
      if (rest_waits_) {
        rest_waits_ = false;
      } else {
        if (sending_ || out_.empty()) return;
        sending_ = true;
        take_written();
      }
    }
    go_on_sending(on_tls_side);
  }

  // Under `out_mutex_`, by the sender: the next batch to send, in order.
  void take_written() {
    sending_buffer_.swap(out_);
    out_.clear();
    sending_done_ = 0;
    if (upload_waits_for_room_) {
      upload_waits_for_room_ = false;
      wake(tls_side_, &Connection::write_upstream);
    }
  }

  void go_on_sending(bool on_tls_side) {
    for (;;) {
      while (sending_done_ < sending_buffer_.size()) {
        if (failed()) return;
        const relay_socket::Moved sent =
            relay_socket::send_now(upstream_handle_, sending_buffer_.data() + sending_done_,
                                   sending_buffer_.size() - sending_done_);
        if (sent.error)
          return fail(
              failure_at("write to upstream", "write to upstream: " + sent.error.message()));
        if (sent.would_block) {
          if (!on_tls_side) return wake(tls_side_, &Connection::send_on_tls_side);
          return wait_upstream(tcp::socket::wait_write, "write to upstream",
                               &Connection::send_on_tls_side);
        }
        sending_done_ += sent.size;
      }
      std::lock_guard lock(out_mutex_);
      if (out_.empty()) {
        sending_ = false;
        return;
      }
      take_written();
    }
  }
  void send_on_tls_side() { go_on_sending(true); }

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

  // On the TLS side: `then` once the upstream socket is ready for `what`.
  void wait_upstream(tcp::socket::wait_type what, const char* stage, Step then) {
    upstream_.async_wait(what,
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
        if (e != SSL_ERROR_NONE) {
          const std::string failure = tls_failure(ssl_.get(), e, "write to upstream");
          lock.unlock();
          return fail(failure_at("write to upstream", failure));
        }
        lock.unlock();
        send_written(false);
        return read_client();  // the slot is free again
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

  // Upload, TLS side: sends every published slot, then, at the client's end, our
  // close_notify; freeing half the ring wakes the client side if it waited for room. After a
  // ring's worth it lets the other connections of its thread go first.
  void write_upstream() {
    for (std::size_t passed = 0;; ++passed) {
      if (failed()) return;
      if (passed == lane_slots) return wake(tls_side_, &Connection::write_upstream);
      RelayLane::Slot* slot = nullptr;
      const RelayLane::Next next = up_.next(slot);
      if (next == RelayLane::Next::idle) return;
      if (next == RelayLane::Next::ended) return close_toward_upstream();
      // False: it goes on when woken, or the connection failed.
      if (!send_upstream(*slot)) return;
      if (up_.release()) wake(client_side_, &Connection::read_client);
    }
  }

  bool send_upstream(RelayLane::Slot& slot) {
    {
      // The upstream takes less than comes: the loop goes on once the sender has taken this.
      std::lock_guard lock(out_mutex_);
      if (out_.size() >= slot.bytes.size() * lane_slots / 2) {
        upload_waits_for_room_ = true;
        return false;
      }
    }
    Lock lock(ssl_mutex_);
    const int e = write_through(slot);
    if (e != SSL_ERROR_NONE) {
      fail(failure_at("write to upstream", tls_failure(ssl_.get(), e, "write to upstream")));
      return false;
    }
    lock.unlock();
    send_written(true);
    return true;
  }

  void close_toward_upstream() {
    if (failed()) return;
    Lock lock(ssl_mutex_);
    SSL* ssl = ssl_.get();
    if (const int e = send_close_notify(ssl); e != SSL_ERROR_NONE)
      return fail(
          failure_at("close toward upstream", tls_failure(ssl, e, "close toward upstream")));
    lock.unlock();
    send_written(true);
  }

  // Download, TLS side: receives into free slots while the upstream has bytes; after a ring's
  // worth it lets the other connections of its thread go first.
  void read_upstream() {
    for (std::size_t filled = 0;; ++filled) {
      if (failed()) return;
      if (filled == lane_slots) return wake(tls_side_, &Connection::read_upstream);
      RelayLane::Slot* slot = down_.free_slot();
      if (slot == nullptr) return;  // `take_received` wakes this again once it frees half
      const relay_socket::Moved got = relay_socket::receive_now(
          upstream_.native_handle(), slot->bytes.data(), slot->bytes.size());
      if (got.error)
        return fail(failure_at("read from upstream", "read from upstream: " + got.error.message()));
      if (got.would_block)
        return wait_upstream(tcp::socket::wait_read, "read from upstream",
                             &Connection::read_upstream);
      if (got.size == 0) {
        if (down_.end_input()) wake(client_side_, &Connection::write_client);
        return;
      }
      slot->size = got.size;
      if (down_.publish()) wake(client_side_, &Connection::write_client);
    }
  }

  // Download, client side: decrypts what the TLS side has received and sends it on, then, at
  // the upstream's close_notify, ends the client's receiving side with a TCP half-close. After
  // a ring's worth it lets the other connections of its thread go first.
  void write_client() {
    for (std::size_t passed = 0;; ++passed) {
      if (failed() || client_writing_ || client_ended_) return;
      if (!send_to_client(plain_)) return;  // it goes on once the client has made room
      if (passed == lane_slots) return wake(client_side_, &Connection::write_client);
      Lock lock(ssl_mutex_);
      SSL* ssl = ssl_.get();
      plain_.size = 0;
      plain_.done = 0;
      const int state = decrypt_into(ssl, plain_);
      const bool ended = state == SSL_ERROR_ZERO_RETURN;
      if (state != SSL_ERROR_NONE && state != SSL_ERROR_WANT_READ && !ended)
        return fail(
            failure_at("read from upstream", tls_failure(ssl, state, "read from upstream")));
      lock.unlock();
      send_written(false);  // what the read had to answer
      // At the end, once the last piece is sent: its write comes back here.
      if (!send_to_client(plain_)) return;
      if (ended) {
        client_ended_ = true;
        asio::error_code ignored;
        client_.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      // Everything received is used up: the TLS side's next `publish` starts this again.
      if (state == SSL_ERROR_WANT_READ) return;
    }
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
      client_writing_ = true;
      asio::async_write(
          client_, rest,
          [self = shared_from_this(), &slot](const asio::error_code& ec, std::size_t n) {
            self->client_writing_ = false;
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
  // Whether the client socket's writes return at once when it takes nothing more.
  bool client_writes_at_once_ = false;
  std::mutex ssl_mutex_;
  SslPtr ssl_;  // under `ssl_mutex_` once copying has begun
  PipeSettings settings_;
  RelayLane up_;
  RelayLane down_;  // as received from the upstream
  // Under `ssl_mutex_`: the upstream has ended and the session has taken everything.
  bool received_all_ = false;
  // What the session has written and no send has taken yet; whether a send is under way (its
  // sender alone then uses `sending_buffer_` and `sending_done_`); whether the upload waits for
  // the sender to take `out_`. Every write comes from a session call, under `ssl_mutex_`.
  std::mutex out_mutex_;
  std::vector<unsigned char> out_;
  bool sending_ = false;
  // A write left a rest in `sending_buffer_` that no one sends yet.
  bool rest_waits_ = false;
  bool upload_waits_for_room_ = false;
  std::vector<unsigned char> sending_buffer_;
  std::size_t sending_done_ = 0;
  // For the sends from either side.
  tcp::socket::native_handle_type upstream_handle_;
  // Client side: the decrypted piece being sent, whether its rest waits for the client to make
  // room, and whether the client's receiving side is ended.
  RelayLane::Slot plain_;
  bool client_writing_ = false;
  bool client_ended_ = false;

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
