#include "net/tls_relay.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/file_io.hpp"

namespace omra::net {

struct TlsClientConfig::Native {
  SSL_CTX* ctx = nullptr;
};

TlsClientConfig::~TlsClientConfig() {
  if (native_) SSL_CTX_free(native_->ctx);
}

namespace {

std::string openssl_reason(unsigned long code) {
  if (code == 0) return "unknown error";
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

std::expected<std::shared_ptr<const TlsClientConfig>, std::string> TlsClientConfig::create(
    std::string_view trust_anchors_pem) {
  ERR_clear_error();
  std::shared_ptr<TlsClientConfig> config(new TlsClientConfig);
  config->native_ = std::make_unique<Native>();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return std::unexpected(openssl_reason(ERR_get_error()));
  config->native_->ctx = ctx;

  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    return std::unexpected("cannot select TLS 1.2 and 1.3: " + openssl_reason(ERR_get_error()));

  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return std::unexpected(openssl_reason(ERR_get_error()));
  SSL_CTX_set_cert_store(ctx, store);
  BIO* bio = BIO_new_mem_buf(trust_anchors_pem.data(), static_cast<int>(trust_anchors_pem.size()));
  if (bio == nullptr) return std::unexpected(openssl_reason(ERR_get_error()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++config->anchors_;
    X509_free(cert);
  }
  BIO_free(bio);
  // The reader ends on the first thing that is no certificate, normally the end of the text.
  ERR_clear_error();
  if (config->anchors_ == 0) return std::unexpected(std::string("no trust anchors"));

  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  // Several records in one read from the socket instead of a header read and a body read
  // for each.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, 40 * 1024);
  return std::shared_ptr<const TlsClientConfig>(std::move(config));
}

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string error_text(const asio::error_code& ec) { return ec.message(); }
std::string errno_message(int err) {
  return std::error_code(err, std::system_category()).message();
}

bool is_ip_literal(const std::string& name) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

bool is_dns_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

// What failed in a TLS call, with the certificate check's own reason when that was it.
std::string tls_failure(SSL* ssl, int ssl_error, const char* stage) {
  unsigned long code = ERR_peek_last_error();
  std::string text = std::string(stage) + ": ";
  if (ssl_error == SSL_ERROR_SYSCALL && code == 0) {
    text += errno != 0 ? errno_message(errno) : std::string("connection closed");
  } else if (ssl_error == SSL_ERROR_ZERO_RETURN) {
    text += "connection closed";
  } else {
    text += openssl_reason(code);
  }
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED)
    text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  ERR_clear_error();
  return text;
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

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
  asio::awaitable<void> relay(tcp::socket client, std::size_t index);
  asio::awaitable<std::string> run_relay(tcp::socket& client, std::size_t index);

  TlsRelayOptions options_;
  std::vector<std::uint16_t> ports_;
  std::atomic<std::size_t> active_{0};
  std::mutex stop_mutex_;
  bool stopped_ = false;

  // Destroyed in `stop` in this order: whatever still waits in the admission pool or in the
  // loop holds sockets of the loop's context, which must outlive them.
  std::unique_ptr<asio::io_context> io_ = std::make_unique<asio::io_context>(1);
  std::unique_ptr<asio::thread_pool> admission_ = std::make_unique<asio::thread_pool>(1);
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
  std::thread thread_;
};

std::expected<void, RelayBindError> TlsRelay::Impl::bind_all() {
  std::uint16_t first_port = options_.routes.empty() ? 0 : options_.routes.front().local_port;
  in_addr listen_address{};
  if (inet_pton(AF_INET, options_.listen_address.c_str(), &listen_address) != 1 || !options_.tls ||
      options_.routes.empty())
    return std::unexpected(
        RelayBindError{first_port, std::make_error_code(std::errc::invalid_argument)});

  for (const RelayRoute& route : options_.routes) {
    auto fail = [&](int err) {
      acceptors_.clear();
      ports_.clear();
      return std::unexpected(
          RelayBindError{route.local_port, std::error_code(err, std::system_category())});
    };
#ifdef _WIN32
    // Windows sockets are made uninheritable by Asio itself. No SO_REUSEADDR here: on Windows
    // it would let a second program bind the same port.
    auto acceptor = std::make_unique<tcp::acceptor>(*io_);
    asio::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4(ntohl(listen_address.s_addr)),
                                 route.local_port);
    acceptor->open(tcp::v4(), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(SOMAXCONN, ec);
    if (!ec) acceptor->non_blocking(true, ec);
    if (ec) return fail(ec.value());
    const std::uint16_t bound = acceptor->local_endpoint(ec).port();
    acceptors_.push_back(std::move(acceptor));
    ports_.push_back(bound);
#else
    // Made by hand rather than by the acceptor so that the descriptor is close-on-exec from
    // its first moment: a game client started meanwhile must not inherit the port.
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return fail(errno);
    const int fd = listener.get();
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = listen_address;
    address.sin_port = htons(route.local_port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0)
      return fail(errno);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    auto acceptor = std::make_unique<tcp::acceptor>(*io_);
    asio::error_code ec;
    acceptor->assign(tcp::v4(), fd, ec);
    if (ec) return fail(ec.value());
    (void)listener.release();  // the acceptor's now
    acceptors_.push_back(std::move(acceptor));
    ports_.push_back(ntohs(address.sin_port));
#endif
  }
  return {};
}

void TlsRelay::Impl::run() {
  if (options_.on_listening)
    for (std::size_t i = 0; i < options_.routes.size(); ++i)
      options_.on_listening(options_.routes[i], ports_[i]);
  for (std::size_t i = 0; i < acceptors_.size(); ++i)
    asio::co_spawn(*io_, accept_loop(i), asio::detached);
  thread_ = std::thread([this] {
    auto guard = asio::make_work_guard(*io_);
    for (;;) {
      try {
        io_->run();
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
  io_->stop();
  if (thread_.joinable()) thread_.join();
  admission_->stop();
  admission_->join();
  admission_.reset();
  acceptors_.clear();
  io_.reset();
}

asio::awaitable<void> TlsRelay::Impl::accept_loop(std::size_t index) {
  tcp::acceptor& acceptor = *acceptors_[index];
  const std::uint16_t local_port = ports_[index];
  asio::steady_timer pause(*io_);

  for (;;) {
    std::string failure;
#ifdef _WIN32
    // Asio waits for readiness there with a zero-byte receive, which a listening socket
    // refuses ("not connected") every time: the accept itself is what waits.
    tcp::socket client(*io_);
    tcp::endpoint peer_end;
    auto [accept_error] = co_await acceptor.async_accept(client, peer_end, use_tuple);
    if (accept_error == asio::error::operation_aborted) co_return;
    if (accept_error) failure = error_text(accept_error);
#else
    auto [wait_error] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
    if (wait_error == asio::error::operation_aborted) co_return;

    int fd = -1;
    sockaddr_in peer{};
    if (wait_error) {
      failure = error_text(wait_error);
    } else {
      socklen_t length = sizeof peer;
      fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        failure = errno_message(errno);
      }
    }
#endif
    if (!failure.empty()) {
      if (options_.on_accept_failed) options_.on_accept_failed(local_port, failure);
      pause.expires_after(options_.accept_retry_pause);
      auto [timer_error] = co_await pause.async_wait(use_tuple);
      if (timer_error == asio::error::operation_aborted) co_return;
      continue;
    }

#ifdef _WIN32
    asio::error_code local_error;
    const tcp::endpoint local_end = client.local_endpoint(local_error);
    RelayPeer who{
        peer_end.address().is_v4() ? peer_end.address().to_v4().to_uint() : 0, peer_end.port(),
        local_end.address().is_v4() ? local_end.address().to_v4().to_uint() : 0, local_end.port()};
#else
    platform::UniqueFd accepted(fd);
    tcp::socket client(*io_);
    asio::error_code assign_error;
    client.assign(tcp::v4(), fd, assign_error);
    if (assign_error) continue;
    (void)accepted.release();  // the socket's now
    sockaddr_in local{};
    socklen_t local_length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length);
    RelayPeer who{ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port), ntohl(local.sin_addr.s_addr),
                  ntohs(local.sin_port)};
#endif

    bool admitted = true;
    if (options_.admit) {
      // The check reads system tables; it runs beside the loop so relayed bytes keep moving.
      const auto& admit = options_.admit;
      admitted = co_await asio::co_spawn(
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
    if (!admitted) {
      if (options_.on_rejected) options_.on_rejected(who);
      asio::error_code ignored;
      client.close(ignored);
      continue;
    }
    asio::co_spawn(*io_, relay(std::move(client), index), asio::detached);
  }
}

asio::awaitable<void> TlsRelay::Impl::relay(tcp::socket client, std::size_t index) {
  struct Active {
    std::atomic<std::size_t>& count;
    explicit Active(std::atomic<std::size_t>& c) : count(c) { ++count; }
    ~Active() { --count; }
  } active(active_);

  std::string failure;
  try {
    failure = co_await run_relay(client, index);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  asio::error_code ignored;
  client.close(ignored);
  if (!failure.empty() && options_.on_relay_failed)
    options_.on_relay_failed(ports_[index], failure);
}

namespace {

// Both directions of one relayed connection. A failure in either closes the whole
// connection: it cancels whatever the other direction waits for.
//
// The TLS layer reads the upstream socket itself but writes into memory: what it produces
// for one piece of the client's data (several records) then leaves in one send instead of
// one system call per record.
struct Pipe {
  tcp::socket& client;
  tcp::socket& upstream;
  SSL* ssl;
  BIO* output;
  std::size_t buffer_size;
  asio::steady_timer sent;
  std::string failure;
  std::vector<unsigned char> sending_buffer;
  bool sending = false;

  void fail(std::string text) {
    if (failure.empty()) failure = std::move(text);
    asio::error_code ignored;
    client.cancel(ignored);
    upstream.cancel(ignored);
    sent.cancel();
  }
  bool failed() const { return !failure.empty(); }

  // Waits until the upstream socket has something for the TLS layer to read.
  asio::awaitable<bool> wait_readable() {
    auto [ec] = co_await upstream.async_wait(tcp::socket::wait_read, use_tuple);
    if (failed()) co_return false;
    if (ec) {
      fail("wait for upstream: " + error_text(ec));
      co_return false;
    }
    co_return true;
  }

  // Sends everything the TLS layer has written so far. One direction sends at a time; the
  // other waits its turn, which also holds it back while the upstream is slow to take data.
  asio::awaitable<bool> flush() {
    while (sending) {
      sent.expires_at(asio::steady_timer::time_point::max());
      co_await sent.async_wait(use_tuple);
      if (failed()) co_return false;
    }
    sending = true;
    while (BIO_pending(output) > 0) {
      sending_buffer.resize(static_cast<std::size_t>(BIO_pending(output)));
      int n = BIO_read(output, sending_buffer.data(), static_cast<int>(sending_buffer.size()));
      if (n <= 0) break;
      auto [ec, written] = co_await asio::async_write(
          upstream, asio::buffer(sending_buffer.data(), static_cast<std::size_t>(n)), use_tuple);
      if (failed()) co_return false;
      if (ec) {
        fail("write to upstream: " + error_text(ec));
        co_return false;
      }
    }
    sending = false;
    sent.cancel();
    co_return true;
  }

  // Empty when the handshake succeeded; the server's certificate is checked inside it.
  asio::awaitable<std::string> handshake() {
    for (;;) {
      ERR_clear_error();
      int r = SSL_do_handshake(ssl);
      int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
      if (e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ)
        co_return tls_failure(ssl, e, "tls handshake");
      if (!co_await flush()) co_return "tls handshake: " + failure;
      if (e == SSL_ERROR_NONE) co_return std::string();
      auto [ec] = co_await upstream.async_wait(tcp::socket::wait_read, use_tuple);
      if (ec) co_return "tls handshake: " + error_text(ec);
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
      if (e != SSL_ERROR_WANT_READ) {
        fail(tls_failure(ssl, e, "write to upstream"));
        co_return false;
      }
      if (!co_await flush() || !co_await wait_readable()) co_return false;
    }
    co_return co_await flush();
  }

  // Sends our close_notify and nothing else: the upstream's answer may still be on its way.
  // Marking the peer's close as received for the length of the call keeps the shutdown from
  // waiting for (and reading) the peer's own close_notify; the mark is taken back at once so
  // that reading goes on.
  asio::awaitable<bool> tls_half_close() {
    int mode = SSL_get_shutdown(ssl);
    SSL_set_shutdown(ssl, mode | SSL_RECEIVED_SHUTDOWN);
    ERR_clear_error();
    int r = SSL_shutdown(ssl);
    int e = r < 0 ? SSL_get_error(ssl, r) : SSL_ERROR_NONE;
    SSL_set_shutdown(ssl, mode | SSL_SENT_SHUTDOWN);
    if (r < 0) {
      fail(tls_failure(ssl, e, "close toward upstream"));
      co_return false;
    }
    co_return co_await flush();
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
        fail("read from client: " + error_text(ec));
        co_return;
      }
      if (!co_await tls_write(buffer.data(), n)) co_return;
    }
  }

  asio::awaitable<void> upstream_to_client() {
    std::vector<unsigned char> buffer(buffer_size);
    for (;;) {
      // Take what the TLS layer has without waiting, up to a full buffer, then pass it on.
      std::size_t filled = 0;
      int state = SSL_ERROR_NONE;
      while (filled < buffer.size()) {
        ERR_clear_error();
        std::size_t got = 0;
        int r = SSL_read_ex(ssl, buffer.data() + filled, buffer.size() - filled, &got);
        if (r == 1) {
          filled += got;
          // Nothing more buffered after a short record: another read would most likely
          // only learn from the socket that nothing has come yet. Pass this on and wait.
          // Full records mean a stream of data, worth reading on into the same send.
          if (!SSL_has_pending(ssl) && got < SSL3_RT_MAX_PLAIN_LENGTH) {
            state = SSL_ERROR_WANT_READ;
            break;
          }
          continue;
        }
        state = SSL_get_error(ssl, r);
        break;
      }
      bool ended = state == SSL_ERROR_ZERO_RETURN;
      if (state != SSL_ERROR_NONE && state != SSL_ERROR_WANT_READ && !ended) {
        fail(tls_failure(ssl, state, "read from upstream"));
        co_return;
      }
      // Reading can make the TLS layer answer (a key update, an alert).
      if (BIO_pending(output) > 0 && !co_await flush()) co_return;
      if (filled > 0) {
        auto [ec, n] =
            co_await asio::async_write(client, asio::buffer(buffer.data(), filled), use_tuple);
        if (failed()) co_return;
        if (ec) {
          fail("write to client: " + error_text(ec));
          co_return;
        }
      }
      if (ended) {
        asio::error_code ignored;
        client.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      if (state != SSL_ERROR_NONE && !co_await wait_readable()) co_return;
    }
  }
};

// Tries the resolved addresses in order; empty when one took the connection, else the last
// failure.
asio::awaitable<std::string> connect_upstream(tcp::socket& upstream,
                                              const tcp::resolver::results_type& endpoints) {
  std::string connect_failure = "could not resolve to any address";
  for (const auto& entry : endpoints) {
    const tcp::endpoint& target = entry.endpoint();
    asio::error_code ec;
#ifdef _WIN32
    upstream.open(target.protocol(), ec);
    if (ec) {
      connect_failure = error_text(ec);
      continue;
    }
#else
    platform::UniqueFd fd(
        ::socket(target.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      connect_failure = errno_message(errno);
      continue;
    }
    upstream.assign(target.protocol(), fd.get(), ec);
    if (ec) {
      connect_failure = error_text(ec);
      continue;
    }
    (void)fd.release();  // the socket's now
#endif
    auto [connect_error] = co_await upstream.async_connect(target, use_tuple);
    if (!connect_error) co_return std::string();
    connect_failure = error_text(connect_error);
    upstream.close(ec);
  }
  co_return connect_failure;
}

}  // namespace

asio::awaitable<std::string> TlsRelay::Impl::run_relay(tcp::socket& client, std::size_t index) {
  const RelayRoute& route = options_.routes[index];
  const std::string& server_name =
      route.server_name.empty() ? route.upstream_host : route.server_name;
  bool ip_name = is_ip_literal(server_name);
  if (!ip_name && !is_dns_name(server_name)) co_return "invalid server name: " + server_name;

  tcp::resolver resolver(*io_);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(
      route.upstream_host, std::to_string(route.upstream_port), use_tuple);
  if (resolve_error) co_return "resolve " + route.upstream_host + ": " + error_text(resolve_error);

  tcp::socket upstream(*io_);
  const std::string where = route.upstream_host + ":" + std::to_string(route.upstream_port);
  // One deadline over the connect and the handshake: a site that accepts and then never
  // answers must not hold the client's connection for good.
  asio::steady_timer deadline(*io_);
  deadline.expires_after(options_.connect_timeout);
  auto connected =
      co_await (connect_upstream(upstream, endpoints) || deadline.async_wait(use_tuple));
  if (connected.index() == 1) co_return "connect " + where + ": timed out";
  if (const std::string& failure = std::get<0>(connected); !failure.empty())
    co_return "connect " + where + ": " + failure;

  asio::error_code ignored;
  upstream.set_option(tcp::no_delay(true), ignored);
  client.set_option(tcp::no_delay(true), ignored);

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(options_.tls->native().ctx));
  if (!ssl) co_return "tls: " + openssl_reason(ERR_get_error());
#ifdef _WIN32
  // The TLS layer reads the socket itself between the waits, so it must not block there;
  // Asio leaves its Windows sockets blocking.
  upstream.non_blocking(true, ignored);
#endif
  // OpenSSL keeps a Windows socket handle in an int; handles fit in 32 bits.
  BIO* input = BIO_new_socket(static_cast<int>(upstream.native_handle()), BIO_NOCLOSE);
  BIO* output = BIO_new(BIO_s_mem());
  if (input == nullptr || output == nullptr) {
    BIO_free(input);
    BIO_free(output);
    co_return "tls: " + openssl_reason(ERR_get_error());
  }
  SSL_set_bio(ssl.get(), input, output);
  SSL_set_connect_state(ssl.get());
  if (ip_name) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), server_name.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), server_name.c_str());
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(ssl.get(), server_name.c_str());
  }

  Pipe pipe{client, upstream, ssl.get(), output, options_.buffer_size, asio::steady_timer(*io_),
            {},     {},       false};
  auto shaken = co_await (pipe.handshake() || deadline.async_wait(use_tuple));
  if (shaken.index() == 1) co_return "tls handshake: timed out";
  if (const std::string& failed = std::get<0>(shaken); !failed.empty()) co_return failed;
  co_await (pipe.client_to_upstream() && pipe.upstream_to_client());
  upstream.close(ignored);
  co_return pipe.failure;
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
