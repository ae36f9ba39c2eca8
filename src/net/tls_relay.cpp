#include "net/tls_relay.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "net/relay_pipe.hpp"
#include "net/relay_socket.hpp"
#include "net/relay_thread.hpp"

namespace omra::net {

namespace {

using asio::ip::tcp;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// A context whose services can be shut down before it is destroyed. A connection holds
// sockets of both of the relay's contexts, and the handlers that hold the connection wait in
// either: both contexts are shut down (their handlers destroyed, and with the last of them
// each connection) before either is destroyed, so no socket outlives its context's services.
class RelayContext : public asio::io_context {
 public:
  RelayContext() : asio::io_context(1) {}
  using asio::io_context::shutdown;
};

}  // namespace

std::chrono::microseconds default_idle_poll() {
  // Both threads of a connection catch every next piece of an echo over loopback with this
  // window: a whole round trip through the tunnel takes 50 to 100 µs there.
  return std::thread::hardware_concurrency() >= 4 ? std::chrono::microseconds(200)
                                                  : std::chrono::microseconds(0);
}

class TlsRelay::Impl {
 public:
  explicit Impl(TlsRelayOptions options) : options_(std::move(options)) {}

  std::expected<void, RelayBindError> bind_all();
  void run();
  void stop();

  const std::vector<std::uint16_t>& local_ports() const { return ports_; }
  std::size_t active() const { return active_.load(); }

 private:
  asio::awaitable<void> accept_loop(std::size_t index);
  asio::awaitable<bool> admitted(const RelayPeer& who);
  void relay(tcp::socket client, std::size_t index);

  TlsRelayOptions options_;
  std::vector<std::uint16_t> ports_;
  std::atomic<std::size_t> active_{0};
  std::mutex stop_mutex_;
  bool stopped_ = false;
  // Set before the context is torn down, so that the connections it ends go unreported.
  std::atomic<bool> stopping_{false};

  // Each connection's two sides (see relay_pipe.hpp), each on a thread of its own: the TLS
  // side's context also runs the listeners and their accept loops; the client side's holds
  // only the accepted client sockets.
  // Destroyed in `stop` in this order: whatever still waits in the admission pool or in the
  // loops holds sockets of the loops' contexts, which must outlive them.
  std::unique_ptr<RelayContext> tls_io_ = std::make_unique<RelayContext>();
  std::unique_ptr<RelayContext> client_io_ = std::make_unique<RelayContext>();
  std::unique_ptr<asio::thread_pool> admission_ = std::make_unique<asio::thread_pool>(1);
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  std::vector<std::thread> threads_;
};

std::expected<void, RelayBindError> TlsRelay::Impl::bind_all() {
  std::uint16_t first_port = options_.routes.empty() ? 0 : options_.routes.front().local_port;
  auto address = relay_socket::parse_ipv4(options_.listen_address);
  if (!address || !options_.tls || options_.routes.empty())
    return std::unexpected(
        RelayBindError{first_port, std::make_error_code(std::errc::invalid_argument)});

  for (const RelayRoute& route : options_.routes) {
    auto listener = relay_socket::open_listener(*tls_io_, *address, route.local_port);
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

void TlsRelay::Impl::run() {
  if (options_.on_listening)
    for (std::size_t i = 0; i < options_.routes.size(); ++i)
      options_.on_listening(options_.routes[i], ports_[i]);
  for (std::size_t i = 0; i < acceptors_.size(); ++i)
    asio::co_spawn(*tls_io_, accept_loop(i), asio::detached);
  for (RelayContext* io : {tls_io_.get(), client_io_.get()})
    threads_.emplace_back([io, idle_poll = options_.idle_poll] {
      // Either thread sends on the upstream sockets through the TLS layer.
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
    });
}

void TlsRelay::Impl::stop() {
  std::lock_guard lock(stop_mutex_);
  if (stopped_) return;
  stopped_ = true;
  stopping_.store(true);
  tls_io_->stop();
  client_io_->stop();
  for (std::thread& thread : threads_) thread.join();
  admission_->stop();
  admission_->join();
  admission_.reset();
  acceptors_.clear();
  client_io_->shutdown();
  tls_io_->shutdown();
  client_io_.reset();
  tls_io_.reset();
}

// The check reads system tables; it runs beside the loop so relayed bytes keep moving.
asio::awaitable<bool> TlsRelay::Impl::admitted(const RelayPeer& who) {
  if (!options_.admit) co_return true;
  const auto& admit = options_.admit;
  co_return co_await asio::co_spawn(
      *admission_,
      [&admit, who]() -> asio::awaitable<bool> {
        try {
          co_return admit(who);
        } catch (...) {
          co_return false;
        }
      },
      asio::use_awaitable);
}

asio::awaitable<void> TlsRelay::Impl::accept_loop(std::size_t index) {
  tcp::acceptor& acceptor = *acceptors_[index];
  const std::uint16_t local_port = ports_[index];
  asio::steady_timer pause(*tls_io_);

  for (;;) {
    relay_socket::Accepted got = co_await relay_socket::accept_next(acceptor, *client_io_);
    using End = relay_socket::Accepted::End;
    if (got.end == End::stopped) co_return;
    if (got.end == End::again) continue;
    if (got.end == End::failed) {
      if (options_.on_accept_failed) options_.on_accept_failed(local_port, got.failure);
      pause.expires_after(options_.accept_retry_pause);
      auto [timer_error] = co_await pause.async_wait(use_tuple);
      if (timer_error == asio::error::operation_aborted) co_return;
      continue;
    }
    if (!co_await admitted(got.peer)) {
      if (options_.on_rejected) options_.on_rejected(got.peer);
      asio::error_code ignored;
      got.socket->close(ignored);
      continue;
    }
    relay(std::move(*got.socket), index);
  }
}

void TlsRelay::Impl::relay(tcp::socket client, std::size_t index) {
  // Counts the connection until it is destroyed, whether it ended or the relay stopped.
  struct Active {
    std::atomic<std::size_t>& count;
    explicit Active(std::atomic<std::size_t>& c) : count(c) { ++count; }
    ~Active() { --count; }
  };
  auto active = std::make_shared<Active>(active_);
  start_relay_connection(*tls_io_, std::move(client),
                         PipeSettings{options_.routes[index], *options_.tls,
                                      options_.connect_timeout, options_.buffer_size, stopping_},
                         [this, index, active](const std::optional<RelayFailure>& failure) {
                           if (failure && options_.on_relay_failed)
                             options_.on_relay_failed(ports_[index], *failure);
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
  impl->run();
  return std::unique_ptr<TlsRelay>(new TlsRelay(std::move(impl)));
}

void TlsRelay::stop() {
  if (impl_) impl_->stop();
}

const std::vector<std::uint16_t>& TlsRelay::local_ports() const { return impl_->local_ports(); }

std::size_t TlsRelay::active_relays() const { return impl_->active(); }

}  // namespace omra::net
