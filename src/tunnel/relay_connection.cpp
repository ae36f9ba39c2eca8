// How a relayed connection runs, and the rules that keep it simple:
//
// - One owner. Everything of a connection (its client socket, its upstream socket, its TLS
//   session, its buffers) is used on one thread only: the one that runs the client socket's
//   context. Nothing of it takes a lock, and no handler of it runs anywhere else. The only
//   thing another thread hands it is the answer of its name lookup, posted to that context.
// - Two plain loops once the handshake is done. Up: read the client, encrypt, flush. Down: ask
//   the session first (what it read ahead, even with the handshake's last bytes, is heard at
//   once), read the upstream only when the session wants more, write the client. The session
//   reads only what the down loop has received; it writes the socket itself.
// - One queue of encrypted output. The session writes into it, so a TLS call never stops half
//   way and a read may always answer (a key update); after each call the queue is sent as far
//   as the socket takes it at once, and one flusher at a time sends the rest as the socket
//   makes room. The up loop reads the client again only once the queue is empty, which bounds
//   it to one read's worth.
// - Ends are data. A read of the session answers its bytes and how the stream ended; the
//   bytes go to the client first, then the end is acted on: the upstream's close_notify ends
//   the client's receiving side with a TCP half-close and the up loop goes on; an upstream
//   that was cut (no close_notify) or failed ends the client's side with a reset, once the
//   client has acknowledged every byte passed on, so that it cannot take it for a clean end.
// - A failure toward the upstream is no loss of what came from it: the up loop stops reading
//   the client, and the down loop passes on what the session holds and the upstream's socket
//   still gives, then ends as a cut does. From then on every wait of the down loop is bounded,
//   so a client that takes nothing more, or an upstream that says nothing more, ends it.
// - The wait for the client's acknowledgement goes on while the client keeps taking bytes:
//   its bound counts from the last progress, not from the start.
// - Any other failure ends the connection at once: it is noted once, every wait of both loops
//   is cancelled, and the client is reset when the last handler lets go of the connection. So
//   is a connection that had not ended cleanly both ways when the relay stops.
// - Buffers only while there are bytes: each loop takes its buffer from its thread's pool
//   when a socket has something and gives it back before it waits, so an idle connection
//   holds no copy buffer.
#include "tunnel/relay_connection.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tunnel/relay_socket.hpp"
#include "tunnel/tls_client_session.hpp"

namespace omra::tunnel {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using relay_socket::use_tuple;
using Clock = std::chrono::steady_clock;

// How often the wait for the client's acknowledgement looks.
constexpr std::chrono::milliseconds last_bytes_poll{5};
// How long the reset waits where the system does not tell what the client has acknowledged:
// a game that reads at all has taken the last bytes over loopback by then.
constexpr std::chrono::seconds unknown_acknowledgement_wait{1};
// A loop that keeps finding bytes without waiting gives its thread up after this many turns,
// so that the thread's other connections, and the relay's stop, are not held up by it.
constexpr unsigned turns_before_yield = 16;
// An output queue that grew past this for a bulk write is freed once it is empty.
constexpr std::size_t kept_queue_capacity = 64 * 1024;

RelayFailure failure_at(RelayStage stage, std::string text) {
  return RelayFailure{stage, std::move(text)};
}

RelayFailure failure_at(RelayStage stage, const std::error_code& ec) {
  return failure_at(stage, std::string(stage_text(stage)) + ": " + ec.message());
}

bool wants_io(int e) { return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE; }

// Nothing when the handshake succeeded; the server's certificate is checked inside it.
asio::awaitable<std::optional<RelayFailure>> handshake(tcp::socket& upstream, SSL* ssl) {
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl);
    if (r == 1) co_return std::nullopt;
    int e = SSL_get_error(ssl, r);
    if (!wants_io(e))
      co_return failure_at(RelayStage::tls_handshake, tls_failure(ssl, e, "tls handshake"));
    auto [ec] = co_await upstream.async_wait(
        e == SSL_ERROR_WANT_WRITE ? tcp::socket::wait_write : tcp::socket::wait_read, use_tuple);
    if (ec) co_return failure_at(RelayStage::tls_handshake, ec);
  }
}

// Sends our close_notify and nothing else: the upstream's answer may still be on its way.
// Marking the peer's close as received for the length of the call keeps the shutdown from
// waiting for (and reading) the peer's own close_notify; the mark is taken back at once so
// that reading goes on. SSL_ERROR_NONE once it is written.
int send_close_notify(SSL* ssl) {
  int mode = SSL_get_shutdown(ssl);
  SSL_set_shutdown(ssl, mode | SSL_RECEIVED_SHUTDOWN);
  ERR_clear_error();
  int r = SSL_shutdown(ssl);
  int e = r < 0 ? SSL_get_error(ssl, r) : SSL_ERROR_NONE;
  SSL_set_shutdown(ssl, mode | SSL_SENT_SHUTDOWN);
  return e;
}

// The lookup's answer as the connection waits for it: `done` is cancelled when it comes. Only
// the connection's thread touches it.
struct LookupWait {
  explicit LookupWait(const asio::any_io_executor& executor) : done(executor) {}
  asio::steady_timer done;
  std::optional<LookupAnswer> answer;
};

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

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket client, ConnectionSettings settings, RelayEnded ended)
      : client_(std::move(client)),
        upstream_(client_.get_executor()),
        queue_emptied_(client_.get_executor()),
        last_bytes_(client_.get_executor()),
        settings_(std::move(settings)),
        report_(std::move(ended)) {}

  // No handler holds the connection any more.
  ~Connection() {
    BufferPool& pool = settings_.buffers;
    pool.give(received_);
    pool.give(up_plain_);
    pool.give(down_plain_);
    asio::error_code ignored;
    upstream_.close(ignored);
    // A connection the relay's stop ends half way is cut as much as one that failed.
    if (failure_ || !up_done_ || !down_done_)
      relay_socket::close_with_reset(client_);
    else
      client_.close(ignored);
    if (settings_.stopping.load()) return;
    try {
      report_(failure_);
    } catch (...) {
      // A reporting callback that throws must not take the relay's thread with it.
    }
  }

  static void start(const std::shared_ptr<Connection>& self) {
    asio::co_spawn(self->client_.get_executor(), self->open(self), asio::detached);
  }

 private:
  using Transfer = relay_socket::Transfer;
  using Outcome = Transfer::Outcome;

  // How the stream from the upstream stands after a read of the session.
  enum class Stream { more, wants_input, closed, cut };
  struct Decrypted {
    std::size_t size = 0;
    Stream stream = Stream::more;
    std::optional<RelayFailure> failure;  // with `cut`
  };

  // How a wait for a socket ended: ready, failed with `error`, or past the bound of the last
  // bytes without the socket becoming ready.
  struct Waited {
    bool timed_out = false;
    std::error_code error;
  };

  // `self` keeps the connection alive while it opens, as each loop does while it runs.
  asio::awaitable<void> open(std::shared_ptr<Connection> self) {
    std::optional<RelayFailure> failed;
    try {
      failed = co_await connect_and_shake();
    } catch (const std::exception& e) {
      failed = RelayFailure{RelayStage::relay, e.what()};
    }
    if (failed) co_return fail(std::move(*failed));
    asio::co_spawn(client_.get_executor(), up(self), asio::detached);
    asio::co_spawn(client_.get_executor(), down(self), asio::detached);
  }

  asio::awaitable<std::optional<RelayFailure>> connect_and_shake() {
    const RelayRoute& route = settings_.route;
    const std::string& server_name =
        route.server_name.empty() ? route.upstream_host : route.server_name;
    if (!is_checkable_server_name(server_name))
      co_return failure_at(RelayStage::server_name, "invalid server name: " + server_name);

    // One deadline over the lookup, the connect and the handshake: a site that accepts and
    // then never answers must not hold the client's connection for good.
    asio::steady_timer deadline(client_.get_executor());
    deadline.expires_after(settings_.connect_timeout);
    auto endpoints = co_await resolve(deadline.expiry());
    if (!endpoints) co_return std::move(endpoints.error());
    const std::string where = route.upstream_host + ":" + std::to_string(route.upstream_port);
    auto connected =
        co_await (connect_upstream(upstream_, *endpoints) || deadline.async_wait(use_tuple));
    if (connected.index() == 1)
      co_return failure_at(RelayStage::connect, "connect " + where + ": timed out");
    if (const std::string& failed = std::get<0>(connected); !failed.empty())
      co_return failure_at(RelayStage::connect, "connect " + where + ": " + failed);

    asio::error_code ignored;
    upstream_.set_option(tcp::no_delay(true), ignored);
    client_.set_option(tcp::no_delay(true), ignored);
    // Both loops send and receive on the client's socket itself, which must not block there;
    // Asio leaves its Windows sockets blocking.
    asio::error_code blocking;
    client_.non_blocking(true, blocking);
    if (blocking) co_return failure_at(RelayStage::relay, "relay: " + blocking.message());

    auto ssl = new_client_session(
        settings_.tls, static_cast<std::intptr_t>(upstream_.native_handle()), server_name);
    if (!ssl) co_return failure_at(RelayStage::tls, "tls: " + ssl.error());
    ssl_ = std::move(*ssl);
    auto shaken = co_await (handshake(upstream_, ssl_.get()) || deadline.async_wait(use_tuple));
    if (shaken.index() == 1)
      co_return failure_at(RelayStage::tls_handshake, "tls handshake: timed out");
    if (auto failed = std::move(std::get<0>(shaken))) co_return failed;
    if (!use_relay_bio())
      co_return failure_at(RelayStage::tls, "tls: " + openssl_reason(ERR_get_error()));
    co_return std::nullopt;
  }

  asio::awaitable<std::expected<tcp::resolver::results_type, RelayFailure>> resolve(
      Clock::time_point deadline) {
    const RelayRoute& route = settings_.route;
    auto wait = std::make_shared<LookupWait>(client_.get_executor());
    wait->done.expires_at(deadline);
    // The lookup's thread holds no share of the wait: it may end after the relay's contexts,
    // and the timer must go with its context.
    settings_.lookups.find(route.upstream_host, std::to_string(route.upstream_port),
                           client_.get_executor(),
                           [weak = std::weak_ptr<LookupWait>(wait)](const LookupAnswer& answer) {
                             auto waiting = weak.lock();
                             if (!waiting) return;  // the connection has given up on it
                             waiting->answer = answer;
                             waiting->done.cancel();
                           });
    co_await wait->done.async_wait(use_tuple);
    const std::string stage = "resolve " + route.upstream_host;
    if (!wait->answer)
      co_return std::unexpected(failure_at(RelayStage::resolve, stage + ": timed out"));
    if (wait->answer->error)
      co_return std::unexpected(
          failure_at(RelayStage::resolve, stage + ": " + wait->answer->error.message()));
    co_return std::move(wait->answer->results);
  }

  // From the end of the handshake on, the session reads the upstream socket and writes it
  // through `relay_bio_method`; what it had read ahead of the handshake's end it keeps.
  bool use_relay_bio() {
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
          BIO_meth_set_write_ex(
              m, [](BIO* bio, const char* data, std::size_t size, std::size_t* written) {
                auto* self = static_cast<Connection*>(BIO_get_data(bio));
                BIO_clear_retry_flags(bio);
                self->queue_written(reinterpret_cast<const unsigned char*>(data), size);
                *written = size;
                return 1;
              });
          BIO_meth_set_read_ex(m, [](BIO* bio, char* data, std::size_t size, std::size_t* got) {
            auto* self = static_cast<Connection*>(BIO_get_data(bio));
            BIO_clear_retry_flags(bio);
            *got = self->take_received(reinterpret_cast<unsigned char*>(data), size);
            if (*got > 0) return 1;
            if (!self->upstream_ended_)
              BIO_set_retry_read(bio);
            else  // no error of the system's is the reason of a plain end
              errno = self->receive_error_ ? self->receive_error_.value() : 0;
            return 0;
          });
          BIO_meth_set_ctrl(
              m, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
          return m;
        }(),
        &BIO_meth_free);
    return method.get();
  }

  // Every write of the session: queued, and sent once the session call is done
  // (`send_queued`), so that the records of one call leave together. Once the way up has
  // failed nothing is sent any more, and nothing is kept.
  void queue_written(const unsigned char* data, std::size_t size) {
    if (up_stopped_) return;
    if (queued() == 0) {
      queue_.clear();
      queue_done_ = 0;
    }
    queue_.insert(queue_.end(), data, data + size);
  }

  // After a session call: sends what it queued as far as the upstream takes it at once and
  // leaves the rest to the flusher (which, when it runs already, sends it behind its own). A
  // failure stops the way up, at `stage`.
  void send_queued(RelayStage stage) {
    while (!flushing_ && !up_stopped_ && !ended_ && queued() > 0) {
      const Transfer sent =
          relay_socket::send_now(upstream_.native_handle(), queue_.data() + queue_done_, queued());
      if (sent.outcome == Outcome::failed) {
        stop_up(failure_at(stage, sent.error));
        return;
      }
      if (sent.outcome == Outcome::would_block) {
        flushing_ = true;
        asio::co_spawn(client_.get_executor(), flush(shared_from_this()), asio::detached);
        return;
      }
      queue_done_ += sent.size;
    }
  }

  std::size_t queued() const { return queue_.size() - queue_done_; }

  // The session's reads: up to `size` of what the down loop has received and the session has
  // not taken yet.
  std::size_t take_received(unsigned char* out, std::size_t size) {
    const std::size_t n = std::min(size, received_size_ - received_taken_);
    if (n == 0) return 0;
    std::memcpy(out, received_.get() + received_taken_, n);
    received_taken_ += n;
    return n;
  }

  // The flusher: sends the queue as the upstream takes it, then lets a waiting up loop go on.
  asio::awaitable<void> flush(std::shared_ptr<Connection> self) {
    while (!ended_ && !up_stopped_ && queued() > 0) {
      const Transfer sent =
          relay_socket::send_now(upstream_.native_handle(), queue_.data() + queue_done_, queued());
      if (sent.outcome == Outcome::failed) {
        stop_up(failure_at(RelayStage::write_to_upstream, sent.error));
        break;
      }
      if (sent.outcome == Outcome::would_block) {
        auto [ec] = co_await upstream_.async_wait(tcp::socket::wait_write, use_tuple);
        if (ended_ || up_stopped_) break;
        if (ec) {
          stop_up(failure_at(RelayStage::write_to_upstream, ec));
          break;
        }
        continue;
      }
      queue_done_ += sent.size;
    }
    flushing_ = false;
    queue_emptied_.cancel();
    (void)self;
  }

  // Up loop's: until the queue is empty; false when the way up has ended meanwhile.
  asio::awaitable<bool> queue_sent() {
    while (!ended_ && !up_stopped_ && queued() > 0) {
      queue_emptied_.expires_at(Clock::time_point::max());
      co_await queue_emptied_.async_wait(use_tuple);
    }
    co_return !ended_ && !up_stopped_;
  }

  // Lets the thread's other work run before the calling loop goes on.
  asio::awaitable<void> yield() {
    co_await asio::post(client_.get_executor(), asio::use_awaitable);
  }

  asio::awaitable<void> up(std::shared_ptr<Connection> self) {
    SSL* ssl = ssl_.get();
    BufferPool& pool = settings_.buffers;
    for (unsigned turn = 1;; ++turn) {
      if (turn % turns_before_yield == 0) {
        co_await yield();
        if (ended_ || up_stopped_) co_return;
      }
      if (!up_plain_) up_plain_ = pool.take();
      const Transfer got =
          relay_socket::receive_now(client_.native_handle(), up_plain_.get(), pool.size());
      if (got.outcome == Outcome::would_block) {
        pool.give(up_plain_);
        if (queued() == 0 && queue_.capacity() > kept_queue_capacity) {
          std::vector<unsigned char>().swap(queue_);
          queue_done_ = 0;
        }
        auto [ec] = co_await client_.async_wait(tcp::socket::wait_read, use_tuple);
        if (ended_ || up_stopped_) co_return;
        if (ec) co_return fail(failure_at(RelayStage::read_from_client, ec));
        continue;
      }
      if (got.outcome == Outcome::failed) {
        pool.give(up_plain_);
        co_return fail(failure_at(RelayStage::read_from_client, got.error));
      }
      if (got.outcome == Outcome::peer_ended) {
        pool.give(up_plain_);
        if (const int e = send_close_notify(ssl); e != SSL_ERROR_NONE)
          co_return stop_up(failure_at(RelayStage::close_toward_upstream,
                                       tls_failure(ssl, e, "close toward upstream")));
        send_queued(RelayStage::close_toward_upstream);
        if (co_await queue_sent()) up_done_ = true;
        co_return;
      }
      for (std::size_t done = 0; done < got.size;) {
        ERR_clear_error();
        std::size_t written = 0;
        if (SSL_write_ex(ssl, up_plain_.get() + done, got.size - done, &written) != 1)
          co_return stop_up(
              failure_at(RelayStage::write_to_upstream,
                         tls_failure(ssl, SSL_get_error(ssl, 0), "write to upstream")));
        done += written;
      }
      send_queued(RelayStage::write_to_upstream);
      if (!co_await queue_sent()) co_return;
    }
    (void)self;
  }

  // Decrypts what the session holds or the upstream has sent, up to `size` bytes into `plain`.
  Decrypted decrypt(unsigned char* plain, std::size_t size) {
    SSL* ssl = ssl_.get();
    Decrypted got;
    while (got.size < size) {
      ERR_clear_error();
      std::size_t n = 0;
      const int r = SSL_read_ex(ssl, plain + got.size, size - got.size, &n);
      if (r == 1) {
        got.size += n;
        continue;
      }
      const int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ) {
        got.stream = Stream::wants_input;
      } else if (e == SSL_ERROR_ZERO_RETURN) {
        got.stream = Stream::closed;
      } else {
        got.stream = Stream::cut;
        got.failure = failure_at(RelayStage::read_from_upstream,
                                 receive_error_ ? "read from upstream: " + receive_error_.message()
                                                : tls_failure(ssl, e, "read from upstream"));
      }
      break;
    }
    return got;
  }

  asio::awaitable<void> down(std::shared_ptr<Connection> self) {
    BufferPool& pool = settings_.buffers;
    for (unsigned turn = 1;; ++turn) {
      if (turn % turns_before_yield == 0) {
        co_await yield();
        if (ended_) co_return;
      }
      if (!down_plain_) down_plain_ = pool.take();
      Decrypted got = decrypt(down_plain_.get(), pool.size());
      // What the session had to answer (a key update) goes out before anything else is done.
      send_queued(RelayStage::write_to_upstream);
      if (ended_) co_return;
      if (got.size > 0 && !co_await write_client(down_plain_.get(), got.size)) co_return;
      if (got.stream == Stream::more) continue;
      pool.give(down_plain_);
      if (received_taken_ == received_size_) pool.give(received_);
      switch (got.stream) {
        case Stream::more:
          break;
        case Stream::wants_input:
          if (!co_await receive_upstream()) co_return;
          break;
        case Stream::closed: {
          // After a failure toward the upstream the client must not take this for a clean end.
          if (up_stopped_) co_return co_await reset_after_last_bytes();
          asio::error_code ignored;
          client_.shutdown(tcp::socket::shutdown_send, ignored);
          down_done_ = true;
          co_return;
        }
        case Stream::cut:
          if (!failure_) failure_ = std::move(got.failure);
          co_return co_await reset_after_last_bytes();
      }
    }
    (void)self;
  }

  // Receives the upstream's next bytes for the session, waiting for them; false when the
  // connection ended first. An end or a failure of the socket is noted for the session, which
  // sees it once it has taken what came before.
  asio::awaitable<bool> receive_upstream() {
    BufferPool& pool = settings_.buffers;
    for (;;) {
      if (!received_) received_ = pool.take();
      const Transfer got =
          relay_socket::receive_now(upstream_.native_handle(), received_.get(), pool.size());
      received_size_ = 0;
      received_taken_ = 0;
      switch (got.outcome) {
        case Outcome::bytes:
          received_size_ = got.size;
          co_return true;
        case Outcome::peer_ended:
          upstream_ended_ = true;
          co_return true;
        case Outcome::failed:
          upstream_ended_ = true;
          receive_error_ = got.error;
          co_return true;
        case Outcome::would_block:
          break;
      }
      pool.give(received_);
      const Waited waited = co_await ready(upstream_, tcp::socket::wait_read);
      if (ended_) co_return false;
      if (waited.timed_out) {
        fail(*failure_);
        co_return false;
      }
      if (waited.error) {
        upstream_ended_ = true;
        receive_error_ = waited.error;
        co_return true;
      }
    }
  }

  // Sends all of it to the client; false when the connection ended first.
  asio::awaitable<bool> write_client(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      const Transfer sent = relay_socket::send_now(client_.native_handle(), data, size);
      if (sent.outcome == Outcome::bytes) {
        data += sent.size;
        size -= sent.size;
        client_sent_ += sent.size;
        continue;
      }
      if (sent.outcome == Outcome::failed) {
        fail(failure_at(RelayStage::write_to_client, sent.error));
        co_return false;
      }
      const Waited waited = co_await ready(client_, tcp::socket::wait_write);
      if (ended_) co_return false;
      if (waited.timed_out) {
        fail(*failure_);
        co_return false;
      }
      if (waited.error) {
        fail(failure_at(RelayStage::write_to_client, waited.error));
        co_return false;
      }
    }
    co_return true;
  }

  // Waits until `socket` is ready for `what`. Once the way up has failed, no longer than the
  // last bytes' wait: a wait begun before that is cancelled then and begun again so bounded.
  asio::awaitable<Waited> ready(tcp::socket& socket, tcp::socket::wait_type what) {
    for (;;) {
      if (!up_stopped_) {
        auto [ec] = co_await socket.async_wait(what, use_tuple);
        if (ec == asio::error::operation_aborted && up_stopped_ && !ended_) continue;
        co_return Waited{false, ec};
      }
      last_bytes_.expires_after(settings_.last_bytes_wait);
      auto waited =
          co_await (socket.async_wait(what, use_tuple) || last_bytes_.async_wait(use_tuple));
      if (waited.index() == 1) co_return Waited{true, {}};
      co_return Waited{false, std::get<0>(std::get<0>(waited))};
    }
  }

  // Waits until the client has acknowledged what was sent to it, since its reset drops
  // whatever it has not, then ends the connection with the failure noted (there is one). The wait
  // goes on while the client keeps taking bytes and ends when it has taken nothing for the last
  // bytes' wait.
  asio::awaitable<void> reset_after_last_bytes() {
    using relay_socket::unacknowledged_bytes;
    std::optional<std::uint64_t> left = unacknowledged_bytes(client_.native_handle(), client_sent_);
    Clock::time_point until =
        Clock::now() +
        (left
             ? settings_.last_bytes_wait
             : std::chrono::duration_cast<std::chrono::milliseconds>(unknown_acknowledgement_wait));
    while (!ended_ && (!left || *left > 0) && Clock::now() < until) {
      last_bytes_.expires_after(last_bytes_poll);
      co_await last_bytes_.async_wait(use_tuple);
      const std::optional<std::uint64_t> now_left =
          unacknowledged_bytes(client_.native_handle(), client_sent_);
      if (now_left && left && *now_left < *left) until = Clock::now() + settings_.last_bytes_wait;
      left = now_left;
    }
    fail(*failure_);
  }

  // Notes the failure of the way up and stops reading the client; the down loop passes on
  // what is left and ends the connection. A wait of either loop is cancelled so that the up
  // loop ends and the down loop's go on bounded.
  void stop_up(RelayFailure failure) {
    if (ended_ || up_stopped_) return;
    up_stopped_ = true;
    if (!failure_) failure_ = std::move(failure);
    queue_.clear();
    queue_done_ = 0;
    asio::error_code ignored;
    client_.cancel(ignored);
    upstream_.cancel(ignored);
    queue_emptied_.cancel();
    // With the down loop done, the client has had everything already.
    if (down_done_)
      asio::co_spawn(client_.get_executor(), settle(shared_from_this()), asio::detached);
  }

  asio::awaitable<void> settle(std::shared_ptr<Connection> self) {
    co_await reset_after_last_bytes();
    (void)self;
  }

  // Notes the first failure and ends both loops: every wait of the connection is cancelled.
  void fail(RelayFailure failure) {
    if (ended_) return;
    ended_ = true;
    if (!failure_) failure_ = std::move(failure);
    asio::error_code ignored;
    client_.cancel(ignored);
    upstream_.cancel(ignored);
    queue_emptied_.cancel();
    last_bytes_.cancel();
  }

  tcp::socket client_;
  tcp::socket upstream_;
  SslPtr ssl_;
  // The loops' buffers while they hold bytes: the client's bytes before they are encrypted,
  // and the session's plain text before it is passed on.
  BufferPool::Buffer up_plain_;
  BufferPool::Buffer down_plain_;
  // What the down loop has received for the session: `received_taken_` of `received_size_`
  // taken; whether the upstream's socket has ended, and the error it ended with, if any.
  BufferPool::Buffer received_;
  std::size_t received_size_ = 0;
  std::size_t received_taken_ = 0;
  bool upstream_ended_ = false;
  std::error_code receive_error_;
  // The session's encrypted output not yet sent: from `queue_done_` on; whether a flusher
  // runs; cancelled whenever it ends, for the up loop waiting on it.
  std::vector<unsigned char> queue_;
  std::size_t queue_done_ = 0;
  bool flushing_ = false;
  asio::steady_timer queue_emptied_;
  // The bound of the down loop's waits once the way up has failed, and the pace of the wait
  // for the client's acknowledgement.
  asio::steady_timer last_bytes_;
  // Every byte sent to the client, for the system's count of those acknowledged.
  std::uint64_t client_sent_ = 0;
  // Set by a failure toward the upstream: the client is read no more.
  bool up_stopped_ = false;
  // Each direction ended cleanly: the client's end passed on as a close_notify, and the
  // upstream's as a half-close.
  bool up_done_ = false;
  bool down_done_ = false;
  bool ended_ = false;
  std::optional<RelayFailure> failure_;
  ConnectionSettings settings_;
  RelayEnded report_;
};

}  // namespace

void start_relay_connection(tcp::socket client, ConnectionSettings settings, RelayEnded ended) {
  Connection::start(
      std::make_shared<Connection>(std::move(client), std::move(settings), std::move(ended)));
}

}  // namespace omra::tunnel
