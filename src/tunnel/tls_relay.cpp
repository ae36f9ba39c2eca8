#include "tunnel/tls_relay.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tunnel/relay_connection.hpp"
#include "tunnel/relay_socket.hpp"
#include "tunnel/relay_thread.hpp"

namespace omra::tunnel {

namespace {

using asio::ip::tcp;
using relay_socket::use_tuple;

// The threads that own connections. A game's tunnel carries one to three connections at a
// time, each mostly small pieces; two threads keep one connection's bulk from holding up the
// others.
constexpr std::size_t connection_threads = 2;

// Copy buffers each connection thread keeps for its next connection with bytes: a connection in
// full flow both ways holds three.
constexpr std::size_t kept_buffers = 4;

// A context whose services can be shut down before it is destroyed. While it waits for a
// connection, an accept loop may hold a socket of a connection thread's context: every
// context is shut down (its handlers destroyed, and with the last of them each connection)
// before any is destroyed, so no socket outlives its context's services.
class RelayContext : public asio::io_context {
 public:
  RelayContext() : asio::io_context(1) {}
  using asio::io_context::shutdown;
};

}  // namespace

std::string_view stage_text(RelayStage stage) {
  switch (stage) {
    case RelayStage::server_name:
      return "server name";
    case RelayStage::resolve:
      return "resolve";
    case RelayStage::connect:
      return "connect";
    case RelayStage::tls:
      return "tls";
    case RelayStage::tls_handshake:
      return "tls handshake";
    case RelayStage::read_from_client:
      return "read from client";
    case RelayStage::write_to_upstream:
      return "write to upstream";
    case RelayStage::read_from_upstream:
      return "read from upstream";
    case RelayStage::write_to_client:
      return "write to client";
    case RelayStage::close_toward_upstream:
      return "close toward upstream";
    case RelayStage::relay:
      break;
  }
  return "relay";
}

std::chrono::microseconds default_idle_poll() {
  // A connection's thread catches every next piece of an echo over loopback with this
  // window: a whole round trip through the tunnel takes 50 to 100 µs there.
  return std::thread::hardware_concurrency() >= 4 ? std::chrono::microseconds(200)
                                                  : std::chrono::microseconds(0);
}

class TlsRelay::Impl {
 public:
  explicit Impl(TlsRelayOptions options)
      : options_(std::move(options)),
        lookups_(std::make_shared<RelayLookups>(options_.lookup)),
        threads_(options_.thread_starter) {
    const std::size_t buffer_size = std::max<std::size_t>(options_.buffer_size, 1);
    for (std::size_t i = 0; i < connection_threads; ++i) {
      connection_io_.push_back(std::make_unique<RelayContext>());
      buffers_.push_back(std::make_unique<BufferPool>(buffer_size, kept_buffers));
    }
  }

  std::expected<void, RelayBindError> bind_all();
  // Starts the accept loops and the relay's threads; false when the system refused a thread.
  bool run();
  void stop();

  const std::vector<std::uint16_t>& local_ports() const { return ports_; }
  std::size_t active() const { return active_.load(); }

 private:
  asio::awaitable<void> accept_loop(std::size_t index);
  bool admitted(const RelayPeer& who);
  void relay(tcp::socket client, std::size_t index, std::size_t owner);

  TlsRelayOptions options_;
  std::vector<std::uint16_t> ports_;
  std::atomic<std::size_t> active_{0};
  std::mutex stop_mutex_;
  bool stopped_ = false;
  // Set before the contexts are torn down, so that the connections it ends go unreported.
  std::atomic<bool> stopping_{false};
  std::shared_ptr<RelayLookups> lookups_;

  // The listeners, their accept loops and the admission check run on `accept_io_`'s thread;
  // the accepted connections are dealt out in turn to the connection threads' contexts, each
  // with its thread's buffers.
  std::unique_ptr<RelayContext> accept_io_ = std::make_unique<RelayContext>();
  std::vector<std::unique_ptr<RelayContext>> connection_io_;
  std::vector<std::unique_ptr<BufferPool>> buffers_;
  std::size_t next_context_ = 0;  // accept thread only
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  runtime::ThreadGroup threads_;
};

std::expected<void, RelayBindError> TlsRelay::Impl::bind_all() {
  std::uint16_t first_port = options_.routes.empty() ? 0 : options_.routes.front().local_port;
  auto address = relay_socket::parse_ipv4(options_.listen_address);
  if (!address || !options_.tls || options_.routes.empty() || !options_.lookup)
    return std::unexpected(
        RelayBindError{first_port, std::make_error_code(std::errc::invalid_argument)});

  for (const RelayRoute& route : options_.routes) {
    auto listener = relay_socket::open_listener(*accept_io_, *address, route.local_port);
    if (!listener) {
      acceptors_.clear();
      ports_.clear();
      return std::unexpected(RelayBindError{route.local_port, listener.error()});
    }
    acceptors_.push_back(std::move(listener->acceptor));
    ports_.push_back(listener->port);
  }
  return {};
}

bool TlsRelay::Impl::run() {
  if (options_.on_listening)
    for (std::size_t i = 0; i < options_.routes.size(); ++i)
      options_.on_listening(options_.routes[i], ports_[i]);
  for (std::size_t i = 0; i < acceptors_.size(); ++i)
    asio::co_spawn(*accept_io_, accept_loop(i), asio::detached);
  auto run_thread = [](RelayContext* io, std::chrono::microseconds idle_poll) {
    // The TLS layer sends on the upstream sockets itself during the handshake.
    relay_socket::quiet_broken_pipes();
    auto guard = asio::make_work_guard(*io);
    for (;;) {
      try {
        run_relay_context(*io, idle_poll);
        return;
      } catch (...) {
        // A callback that throws must not end the loop of every other connection.
      }
    }
  };
  if (!threads_.start([io = accept_io_.get(), run_thread] { run_thread(io, {}); })) return false;
  for (auto& io : connection_io_)
    if (!threads_.start(
            [io = io.get(), run_thread, poll = options_.idle_poll] { run_thread(io, poll); }))
      return false;
  return true;
}

void TlsRelay::Impl::stop() {
  std::lock_guard lock(stop_mutex_);
  if (stopped_) return;
  stopped_ = true;
  stopping_.store(true);
  lookups_->close();
  accept_io_->stop();
  for (auto& io : connection_io_) io->stop();
  threads_.join();
  acceptors_.clear();
  accept_io_->shutdown();
  for (auto& io : connection_io_) io->shutdown();
  accept_io_.reset();
  connection_io_.clear();
}

// The check reads system tables with short calls; it holds up only the next accept.
bool TlsRelay::Impl::admitted(const RelayPeer& who) {
  if (!options_.admit) return true;
  std::expected<bool, std::string> admit;
  try {
    admit = options_.admit(who);
  } catch (const std::exception& e) {
    admit = std::unexpected(std::string(e.what()));
  } catch (...) {
    admit = std::unexpected(std::string("unknown error"));
  }
  if (admit && *admit) return true;
  if (!admit && options_.on_admission_failed)
    options_.on_admission_failed(who, admit.error());
  else if (admit && options_.on_rejected)
    options_.on_rejected(who);
  return false;
}

asio::awaitable<void> TlsRelay::Impl::accept_loop(std::size_t index) {
  tcp::acceptor& acceptor = *acceptors_[index];
  const std::uint16_t local_port = ports_[index];
  asio::steady_timer pause(*accept_io_);

  // The thread that owns the next connection, picked in turn once it is known that one is
  // waiting (on Windows before the accept waits, see `accept_next`).
  std::size_t owner = 0;
  const relay_socket::PickContext pick = [this, &owner]() -> asio::io_context& {
    owner = next_context_;
    next_context_ = (next_context_ + 1) % connection_io_.size();
    return *connection_io_[owner];
  };
  for (;;) {
    relay_socket::Accepted got = co_await relay_socket::accept_next(acceptor, pick);
    using End = relay_socket::Accepted::End;
    if (got.end == End::stopped) co_return;
    if (got.end == End::nothing_waiting) continue;
    if (got.end == End::failed) {
      if (options_.on_accept_failed) options_.on_accept_failed(local_port, got.failure);
      pause.expires_after(options_.accept_retry_pause);
      auto [timer_error] = co_await pause.async_wait(use_tuple);
      if (timer_error == asio::error::operation_aborted) co_return;
      continue;
    }
    if (active_.load() >= options_.max_connections) {
      if (options_.on_too_many) options_.on_too_many(got.peer);
      relay_socket::close_with_reset(*got.socket);
      continue;
    }
    if (!admitted(got.peer)) {
      asio::error_code ignored;
      got.socket->close(ignored);
      continue;
    }
    relay(std::move(*got.socket), index, owner);
  }
}

void TlsRelay::Impl::relay(tcp::socket client, std::size_t index, std::size_t owner) {
  // Counts the connection until it is destroyed, whether it ended or the relay stopped.
  struct Active {
    std::atomic<std::size_t>& count;
    explicit Active(std::atomic<std::size_t>& c) : count(c) { ++count; }
    ~Active() { --count; }
  };
  auto active = std::make_shared<Active>(active_);
  start_relay_connection(
      std::move(client),
      ConnectionSettings{options_.routes[index], *options_.tls, options_.connect_timeout,
                         options_.last_bytes_wait, *buffers_[owner], stopping_, *lookups_},
      [this, index, active](const std::optional<RelayFailure>& failure) {
        if (failure && options_.on_relay_failed) options_.on_relay_failed(ports_[index], *failure);
      });
}

TlsRelay::TlsRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TlsRelay::~TlsRelay() { stop(); }

std::expected<std::unique_ptr<TlsRelay>, RelayBindError> TlsRelay::start(TlsRelayOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  if (auto bound = impl->bind_all(); !bound) {
    impl->stop();
    return std::unexpected(bound.error());
  }
  if (!impl->run()) {
    impl->stop();
    return std::unexpected(
        RelayBindError{0, std::make_error_code(std::errc::resource_unavailable_try_again), true});
  }
  return std::unique_ptr<TlsRelay>(new TlsRelay(std::move(impl)));
}

void TlsRelay::stop() {
  if (impl_) impl_->stop();
}

const std::vector<std::uint16_t>& TlsRelay::local_ports() const { return impl_->local_ports(); }

std::size_t TlsRelay::active_relays() const { return impl_->active(); }

}  // namespace omra::tunnel
