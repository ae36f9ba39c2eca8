#include "tunnel/tls_relay.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <expected>
#include <future>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>

#include "site/socket.hpp"
#include "support/thread_starts.hpp"
#include "support/tls_test_server.hpp"
#include "tunnel/relay_socket.hpp"

namespace omra::tunnel {
namespace {

using namespace std::chrono_literals;
using test::LoopbackClient;
using test::TestCertificateAuthority;
using test::TlsTestConnection;
using test::TlsTestServer;
using test::Upstream;
using Shape = Upstream::Shape;

TEST(TlsClientConfig, BuiltInRootsAreTheSystemBundle) {
  auto config = TlsClientConfig::create(builtin_trust_roots_pem());
  ASSERT_TRUE(config.has_value()) << config.error();
  // Debian's bundle holds well over a hundred public roots; a broken generator gives none
  // or a handful.
  EXPECT_GT((*config)->trust_anchor_count(), 100u);
}

TEST(TlsClientConfig, TextWithoutCertificatesIsRefused) {
  for (std::string_view text : {std::string_view(""), std::string_view("not a certificate"),
                                std::string_view("-----BEGIN CERTIFICATE-----\nAAAA\n")}) {
    auto config = TlsClientConfig::create(text);
    ASSERT_FALSE(config.has_value()) << text;
    EXPECT_EQ(config.error(), "no trust anchors");
  }
}

// What a running relay reported.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::uint16_t, RelayFailure>> failures;
  std::vector<RelayPeer> rejected;
  std::vector<std::string> accept_failures;
  std::vector<std::chrono::steady_clock::time_point> accept_failure_times;

  std::size_t failure_count() {
    std::lock_guard lock(mutex);
    return failures.size();
  }
  // Every failure reported so far, one a line, for the message of a failed check.
  std::string failure_texts() {
    std::lock_guard lock(mutex);
    return failure_texts_locked();
  }
  std::string failure_texts_locked() const {
    std::string out;
    for (const auto& [port, f] : failures) out += f.text + "\n";
    return out;
  }
};

class TlsRelayTest : public ::testing::Test {
 protected:
  TestCertificateAuthority ca;
  test::ServerIdentity identity = ca.issue("DNS:localhost,IP:127.0.0.1");
  Reports reports;

  TlsRelayOptions options_for(std::uint16_t upstream_port, std::string server_name = "localhost",
                              const std::string* anchors = nullptr) {
    TlsRelayOptions options;
    auto tls = TlsClientConfig::create(anchors ? *anchors : ca.certificate_pem());
    EXPECT_TRUE(tls.has_value());
    options.tls = *tls;
    options.routes.push_back({0, "127.0.0.1", upstream_port, std::move(server_name)});
    options.on_relay_failed = [this](std::uint16_t port, const RelayFailure& e) {
      std::lock_guard lock(reports.mutex);
      reports.failures.emplace_back(port, e);
      reports.changed.notify_all();
    };
    options.on_rejected = [this](const RelayPeer& peer) {
      std::lock_guard lock(reports.mutex);
      reports.rejected.push_back(peer);
    };
    options.on_accept_failed = [this](std::uint16_t, const std::string& e) {
      std::lock_guard lock(reports.mutex);
      reports.accept_failures.push_back(e);
      reports.accept_failure_times.push_back(std::chrono::steady_clock::now());
      reports.changed.notify_all();
    };
    return options;
  }

  // Options whose route `i` goes to `ports[i]`.
  TlsRelayOptions options_to(const std::vector<std::uint16_t>& ports) {
    TlsRelayOptions options = options_for(0);
    options.routes.clear();
    for (std::uint16_t port : ports) options.routes.push_back({0, "127.0.0.1", port, "localhost"});
    return options;
  }

  std::unique_ptr<TlsRelay> start(TlsRelayOptions options) {
    auto relay = TlsRelay::start(std::move(options));
    EXPECT_TRUE(relay.has_value());
    return relay ? std::move(*relay) : nullptr;
  }

  // Waits for the relay's reports (they come from the relay's own thread).
  void wait_for_failures(std::size_t count) {
    std::unique_lock lock(reports.mutex);
    reports.changed.wait_for(lock, 5s, [&] { return reports.failures.size() >= count; });
  }
};

std::string random_bytes(std::size_t size, std::uint64_t seed = 42) {
  std::mt19937_64 gen(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  return data;
}

// Reads `size` bytes in pieces of `piece`, `pause` before each, then on to the end; short
// data with no end when the connection ended or the time ran out first.
LoopbackClient::Received read_slowly(LoopbackClient& client, std::size_t size, std::size_t piece,
                                     std::chrono::milliseconds pause) {
  LoopbackClient::Received got;
  while (got.data.size() < size) {
    std::this_thread::sleep_for(pause);
    const std::size_t want = std::min(piece, size - got.data.size());
    const std::string part = client.read_exactly(want);
    got.data += part;
    if (part.size() < want) return got;
  }
  LoopbackClient::Received rest = client.read_to_end();
  got.data += rest.data;
  got.end = rest.end;
  return got;
}

// Sends on the (non-blocking) socket until it has taken nothing for `quiet`: every buffer on the
// way is full then. The bytes sent.
std::size_t send_until_full(site::Socket socket, std::chrono::milliseconds quiet) {
  const std::string piece(64 * 1024, 'u');
  std::size_t sent = 0;
  for (;;) {
    pollfd p{socket, POLLOUT, 0};
    if (site::poll_sockets(&p, 1, static_cast<int>(quiet.count())) <= 0) return sent;
    const std::ptrdiff_t n = site::send_some(socket, piece);
    if (n <= 0) {
      if (n < 0 && site::would_block(site::last_socket_error())) continue;
      return sent;
    }
    sent += static_cast<std::size_t>(n);
  }
}

// How a connection's client sees its end once the relay has reset it. Wine, which runs the
// Windows tests here, ends a socket closed with a zero linger in order: that the game sees a
// reset there is left to a Windows machine.
bool ended_with_reset(LoopbackClient::End end) {
#ifdef _WIN32
  return end != LoopbackClient::End::timeout;
#else
  return end == LoopbackClient::End::reset;
#endif
}

struct VersionCase {
  const char* name;
  int max_version;
};
const VersionCase versions[] = {{"TLSv1.3", 0}, {"TLSv1.2", TLS1_2_VERSION}};

// The relay's threads sleeping as soon as they are idle, and looking for the next piece for a
// while first (the default on a machine with four processors or more), whatever this machine
// has.
const std::chrono::microseconds look_ahead[] = {0us, 200us};
std::string looking(std::chrono::microseconds idle_poll) {
  return idle_poll.count() == 0 ? ", sleeping at once" : ", looking ahead";
}

TEST_F(TlsRelayTest, LargeTransferArrivesByteExactOnEitherVersion) {
  const std::string data = random_bytes(24 * 1024 * 1024 + 123);
  for (const VersionCase& v : versions) {
    std::string version;
    TlsTestServer server(identity, {v.max_version}, [&](TlsTestConnection& c) {
      version = c.version();
      test::serve({Shape::echo})(c);
    });
    auto relay = start(options_for(server.port()));
    LoopbackClient client(30s);
    ASSERT_TRUE(client.connect(relay->local_ports()[0]));
    std::thread writer([&] {
      client.send(data);
      client.shutdown_send();
    });
    auto received = client.read_to_end();
    writer.join();
    EXPECT_EQ(received.end, LoopbackClient::End::eof) << v.name;
    EXPECT_EQ(received.data.size(), data.size()) << v.name;
    EXPECT_TRUE(received.data == data) << v.name;
    server.stop();
    EXPECT_EQ(version, v.name);
    EXPECT_EQ(reports.failure_count(), 0u);
  }
}

// Every connection uploads and downloads at the same time (the server echoes while the
// client still sends), several connections at once, each with bytes of its own, spread over
// the relay's threads. With tiny buffers each loop turns thousands of times and the upstream
// keeps taking less than is written, so the queue of encrypted output fills and the up loop
// waits for it; many small sends keep both loops of a connection taking turns.
TEST_F(TlsRelayTest, ConnectionsCarryBothWaysAtOnceByteExact) {
  struct Case {
    const char* name;
    std::size_t buffer_size;
    std::size_t size;
    std::size_t piece;  // the client's sends
  };
  const Case cases[] = {
      {"default buffers", TlsRelayOptions{}.buffer_size, 6 * 1024 * 1024 + 77, 1024 * 1024},
      // Still thousands of turns of each loop, in a time that a slow machine also keeps.
      {"tiny buffers", 4 * 1024, 1024 * 1024 + 77, 1024 * 1024},
      {"small sends", TlsRelayOptions{}.buffer_size, 512 * 1024 + 77, 300},
  };
  constexpr std::size_t connections = 4;
  TlsTestServer server(identity, test::serve({Shape::echo}));
  for (const Case& c : cases)
    for (auto idle_poll : look_ahead) {
      auto options = options_for(server.port());
      options.buffer_size = c.buffer_size;
      options.idle_poll = idle_poll;
      auto relay = start(std::move(options));
      std::vector<std::future<bool>> carried;
      for (std::size_t i = 0; i < connections; ++i)
        carried.push_back(std::async(std::launch::async, [&, i] {
          const std::string data = random_bytes(c.size + i, 1000 + i);
          LoopbackClient client(30s);
          if (!client.connect(relay->local_ports()[0])) return false;
          std::thread writer([&] {
            const std::string_view all(data);
            for (std::size_t at = 0; at < all.size(); at += c.piece)
              if (!client.send(all.substr(at, c.piece))) break;
            client.shutdown_send();
          });
          auto received = client.read_to_end();
          writer.join();
          return received.end == LoopbackClient::End::eof && received.data == data;
        }));
      const std::string name = c.name + looking(idle_poll);
      for (std::size_t i = 0; i < connections; ++i) {
        ASSERT_EQ(carried[i].wait_for(60s), std::future_status::ready) << name << ", " << i;
        EXPECT_TRUE(carried[i].get()) << name << ", connection " << i;
      }
      for (int i = 0; i < 500 && relay->active_relays() > 0; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(relay->active_relays(), 0u) << name;
      relay->stop();
      EXPECT_EQ(reports.failure_count(), 0u) << name << "\n" << reports.failure_texts();
    }
}

// The session answers an upstream's key update request while it reads, in the middle of
// traffic both ways, and reads and writes under the new keys from then on.
TEST_F(TlsRelayTest, KeyUpdatesMidTransferKeepBothWaysByteExact) {
  std::atomic<int> updates{0};
  TlsTestServer server(identity, [&updates](TlsTestConnection& c) {
    std::size_t since_update = 0;
    for (;;) {
      auto piece = c.read_some();
      if (!piece || piece->empty()) break;
      if (!c.write(*piece)) return;
      since_update += piece->size();
      // Refused while the last one is still under way: asked again after the next piece.
      if (since_update >= 256 * 1024 && c.update_keys()) {
        since_update = 0;
        ++updates;
      }
    }
    c.close_sending();
  });
  auto relay = start(options_for(server.port()));
  const std::string data = random_bytes(6 * 1024 * 1024 + 77, 7);
  LoopbackClient client(30s);
  ASSERT_TRUE(client.connect(relay->local_ports()[0]));
  std::thread writer([&] {
    const std::string_view all(data);
    for (std::size_t at = 0; at < all.size(); at += 64 * 1024)
      if (!client.send(all.substr(at, 64 * 1024))) break;
  });
  // Read in full before anything is closed: an answer to the last request could otherwise
  // reach a server that has stopped reading.
  const std::string received = client.read_exactly(data.size());
  writer.join();
  EXPECT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
  EXPECT_GT(updates.load(), 4);
  relay->stop();
  EXPECT_EQ(reports.failure_count(), 0u) << reports.failure_texts();
}

TEST_F(TlsRelayTest, ClientHalfCloseStillGetsTheAnswer) {
  for (const VersionCase& v : versions) {
    // Answers only once the client has ended its sending.
    TlsTestServer server(identity, {v.max_version}, [](TlsTestConnection& c) {
      auto request = c.read_to_end();
      if (!request) return;
      std::string reversed(request->rbegin(), request->rend());
      c.write(std::to_string(request->size()) + ":" + reversed);
      c.close_sending();
    });
    auto relay = start(options_for(server.port()));
    LoopbackClient client;
    ASSERT_TRUE(client.connect(relay->local_ports()[0]));
    ASSERT_TRUE(client.send("hello"));
    client.shutdown_send();
    auto received = client.read_to_end();
    EXPECT_EQ(received.data, "5:olleh") << v.name;
    EXPECT_EQ(received.end, LoopbackClient::End::eof) << v.name;
    server.stop();
    EXPECT_EQ(reports.failure_count(), 0u) << v.name;
  }
}

TEST_F(TlsRelayTest, UpstreamHalfCloseStillTakesTheClientsData) {
  for (const VersionCase& v : versions) {
    std::promise<std::optional<std::string>> late;
    // Says its piece and ends its sending first, then listens to the end.
    TlsTestServer server(identity, {v.max_version}, [&](TlsTestConnection& c) {
      c.write("greeting");
      c.close_sending();
      late.set_value(c.read_to_end());
    });
    auto relay = start(options_for(server.port()));
    LoopbackClient client;
    ASSERT_TRUE(client.connect(relay->local_ports()[0]));
    auto received = client.read_to_end();
    EXPECT_EQ(received.data, "greeting") << v.name;
    EXPECT_EQ(received.end, LoopbackClient::End::eof) << v.name;

    ASSERT_TRUE(client.send("sent after the server's end"));
    client.shutdown_send();
    auto future = late.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << v.name;
    EXPECT_EQ(future.get(), std::optional<std::string>("sent after the server's end")) << v.name;
    server.stop();
    EXPECT_EQ(reports.failure_count(), 0u) << v.name;
  }
}

TEST_F(TlsRelayTest, ServerNameIsSentForDnsNamesAndCheckedForAddresses) {
  struct Case {
    const char* server_name;
    const char* sent;
  };
  for (const Case& c : {Case{"localhost", "localhost"}, Case{"127.0.0.1", ""}}) {
    TlsTestServer server(identity, test::serve({Shape::echo}));
    auto relay = start(options_for(server.port(), c.server_name));
    LoopbackClient client;
    ASSERT_TRUE(client.connect(relay->local_ports()[0]));
    ASSERT_TRUE(client.send("ping"));
    EXPECT_EQ(client.read_exactly(4), "ping") << c.server_name;
    client.close();
    server.stop();
    EXPECT_EQ(server.server_names(), std::vector<std::string>{c.sent}) << c.server_name;
  }
}

TEST_F(TlsRelayTest, FailedUpstreamClosesTheClientAndIsReportedOnce) {
  TestCertificateAuthority other_ca;
  const std::string other_anchors = other_ca.certificate_pem();
  TlsTestServer server(identity, test::serve({Shape::echo}));
  std::uint16_t closed_port = test::unused_loopback_port();

  struct Case {
    const char* name;
    std::uint16_t upstream_port;
    std::string server_name;
    const std::string* anchors;
    const char* stage;
    const char* error_part;
  };
  const Case cases[] = {
      {"nobody listens", closed_port, "localhost", nullptr, "connect", "connect 127.0.0.1:"},
      {"certificate of another authority", server.port(), "localhost", &other_anchors,
       "tls handshake", "certificate verify failed"},
      {"certificate for another name", server.port(), "other.example", nullptr, "tls handshake",
       "certificate verify failed"},
      {"name that is no host name", server.port(), "bad name!", nullptr, "server name",
       "invalid server name"},
  };
  for (const Case& c : cases) {
    reports.failures.clear();
    auto relay = start(options_for(c.upstream_port, c.server_name, c.anchors));
    LoopbackClient client;
    ASSERT_TRUE(client.connect(relay->local_ports()[0]));
    client.send("hello");
    auto received = client.read_to_end();
    EXPECT_EQ(received.data, "") << c.name;
    EXPECT_NE(received.end, LoopbackClient::End::timeout) << c.name;
    wait_for_failures(1);
    relay->stop();
    ASSERT_EQ(reports.failures.size(), 1u) << c.name;
    EXPECT_EQ(reports.failures[0].first, relay->local_ports()[0]) << c.name;
    EXPECT_EQ(stage_text(reports.failures[0].second.stage), c.stage) << c.name;
    EXPECT_NE(reports.failures[0].second.text.find(c.error_part), std::string::npos)
        << c.name << ": " << reports.failures[0].second.text;
  }
}

// A server that sends its first record as soon as the handshake is done is heard before the
// client says anything: with TCP_NODELAY that record often comes in with the handshake's end
// and sits in the session, not on the socket.
TEST_F(TlsRelayTest, ServerThatSpeaksFirstIsHeardAtOnce) {
  test::FaultyUpstreams upstreams(identity);
  for (auto idle_poll : look_ahead) {
    auto options =
        options_to({upstreams.speaks_first_tls12.port(), upstreams.speaks_first_tls13.port()});
    options.idle_poll = idle_poll;
    auto relay = start(std::move(options));
    for (std::size_t route = 0; route < 2; ++route)
      for (int run = 0; run < 20; ++run)
        EXPECT_EQ(test::heard_first(relay->local_ports()[route], upstreams.greeting, 3s), "")
            << versions[1 - route].name << looking(idle_poll) << ", run " << run;
    relay->stop();
    EXPECT_EQ(reports.failure_count(), 0u) << reports.failure_texts();
  }
}

// A server that closes its socket without a close_notify: every byte it sent still reaches
// the client, and then the client's connection is reset, not ended in order, so that it
// cannot take the cut for a clean end. The cut is reported once per connection.
TEST_F(TlsRelayTest, CutUpstreamsBytesAllReachTheClientThenAReset) {
  test::FaultyUpstreams upstreams(identity);
  auto relay = start(options_to({upstreams.cuts_tls12.port(), upstreams.cuts_tls13.port()}));
  constexpr int runs = 10;
  for (std::size_t route = 0; route < 2; ++route)
    for (int run = 0; run < runs; ++run)
      EXPECT_EQ(test::got_all_then_reset(relay->local_ports()[route], upstreams.last_bytes), "")
          << versions[1 - route].name << ", run " << run;
  wait_for_failures(2 * runs);
  relay->stop();
  std::lock_guard lock(reports.mutex);
  ASSERT_EQ(reports.failures.size(), 2u * runs);
  for (const auto& [port, failure] : reports.failures) {
    EXPECT_EQ(failure.stage, RelayStage::read_from_upstream) << failure.text;
    EXPECT_EQ(failure.text, "read from upstream: connection closed");
  }
}

// The upstream sends its answer and then resets its connection while the relay still has
// the client's bytes to send it, and the client reads slowly: that connection fails once, at
// the upstream, yet the client gets every byte the upstream sent before it left, and then a
// reset; a second connection beside it goes on unharmed.
TEST_F(TlsRelayTest, AnUpstreamThatLeavesMidTransferStillDeliversWhatItSent) {
  const std::string answer = random_bytes(1 << 20, 5);
  TlsTestServer healthy(identity, test::serve({Shape::echo}));
  for (const VersionCase& v : versions) {
    {
      std::lock_guard lock(reports.mutex);
      reports.failures.clear();
    }
    TlsTestServer leaving(identity, {v.max_version}, test::serve({Shape::reset, answer}));
    auto relay = start(options_to({leaving.port(), healthy.port()}));

    LoopbackClient beside(10s);
    ASSERT_TRUE(beside.connect(relay->local_ports()[1]));
    ASSERT_TRUE(beside.send("before"));
    ASSERT_EQ(beside.read_exactly(6), "before");

    LoopbackClient client(10s);
    ASSERT_TRUE(client.connect(relay->local_ports()[0]));
    // The client's bytes fill every buffer up to the upstream, which reads none: the relay
    // still has some to send when the upstream leaves. The client then sends no more, so that
    // its reading, not a send, meets the reset.
    EXPECT_GT(send_until_full(client.socket(), 300ms), 0u) << v.name;
    auto received = read_slowly(client, answer.size(), 64 * 1024, 5ms);
    EXPECT_EQ(received.data.size(), answer.size()) << v.name;
    EXPECT_TRUE(received.data == answer) << v.name;
    EXPECT_TRUE(ended_with_reset(received.end)) << v.name;
    wait_for_failures(1);

    ASSERT_TRUE(beside.send("after"));
    EXPECT_EQ(beside.read_exactly(5), "after") << v.name;
    beside.shutdown_send();
    EXPECT_EQ(beside.read_to_end().end, LoopbackClient::End::eof) << v.name;
    for (int i = 0; i < 500 && relay->active_relays() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(relay->active_relays(), 0u) << v.name;
    relay->stop();
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.failures.size(), 1u) << v.name << "\n" << reports.failure_texts_locked();
    EXPECT_EQ(reports.failures[0].first, relay->local_ports()[0]);
    EXPECT_TRUE(reports.failures[0].second.stage == RelayStage::write_to_upstream ||
                reports.failures[0].second.stage == RelayStage::read_from_upstream)
        << reports.failures[0].second.text;
  }
}

// Whether this system tells the relay how much of what it sent a peer has acknowledged. Wine,
// which runs the Windows tests here, answers SIO_TCP_INFO with WSAEOPNOTSUPP: the relay then
// waits a fixed while before the reset, which a client reading slowly can outlast.
bool acknowledgements_told() {
  site::Socket listener = test::listen_on_loopback(0);
  LoopbackClient client;
  const bool told = listener != site::invalid_socket &&
                    client.connect(site::local_port(listener)) &&
                    relay_socket::unacknowledged_bytes(client.socket(), 0).has_value();
  site::close_socket(listener);
  return told;
}

// After a cut the relay waits for the client to take the last bytes before its reset, for as
// long as the client keeps taking them: a client that reads slowly for three times the wait,
// one that pauses for most of the wait first, and one that gets more than the sockets on the
// way hold once the relay has passed the last byte on, each over TLS 1.2 and 1.3.
TEST_F(TlsRelayTest, ClientsThatTakeTheLastBytesSlowlyGetThemAll) {
  if (!acknowledgements_told())
    GTEST_SKIP() << "the system does not tell what a peer has acknowledged";
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t piece;
    std::chrono::milliseconds pause;
    std::chrono::milliseconds first_pause;
  };
  const Case cases[] = {
      {"reads slowly for long", 1 << 20, 16 * 1024, 100ms, 0ms},
      {"pauses first", 1 << 20, 64 * 1024, 0ms, 1500ms},
      {"more than the sockets hold", 8 << 20, 64 * 1024, 30ms, 0ms},
  };
  constexpr std::chrono::milliseconds wait = 2s;
  std::vector<std::unique_ptr<TlsTestServer>> servers;
  std::vector<std::unique_ptr<TlsRelay>> relays;
  std::vector<std::future<std::string>> results;
  for (const Case& c : cases) {
    const std::string payload = random_bytes(c.size, c.size);
    servers.push_back(std::make_unique<TlsTestServer>(
        identity, TlsTestServer::Options{TLS1_2_VERSION}, test::serve({Shape::cut, payload})));
    servers.push_back(
        std::make_unique<TlsTestServer>(identity, test::serve({Shape::cut, payload})));
    auto options = options_to({servers[servers.size() - 2]->port(), servers.back()->port()});
    options.last_bytes_wait = wait;
    relays.push_back(start(std::move(options)));
    for (std::size_t route = 0; route < 2; ++route)
      results.push_back(std::async(
          std::launch::async, [&c, payload, route, port = relays.back()->local_ports()[route]] {
            const std::string name = std::string(c.name) + ", " + versions[1 - route].name;
            LoopbackClient client(30s);
            if (!client.connect(port)) return name + ": no connection";
            std::this_thread::sleep_for(c.first_pause);
            auto got = read_slowly(client, payload.size(), c.piece, c.pause);
            if (got.data.size() != payload.size() || got.data != payload ||
                !ended_with_reset(got.end))
              return name + ": got " + std::to_string(got.data.size()) + " of " +
                     std::to_string(payload.size()) + " bytes";
            return std::string();
          }));
  }
  for (auto& result : results) {
    ASSERT_EQ(result.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(result.get(), "");
  }
}

// A client that takes nothing more of the last bytes is reset once the last bytes' wait has
// passed without progress.
TEST_F(TlsRelayTest, AClientThatTakesNothingIsResetAfterTheWait) {
  const std::string payload = random_bytes(1 << 20, 9);
  TlsTestServer server(identity, test::serve({Shape::cut, payload}));
  auto options = options_for(server.port());
  options.last_bytes_wait = 300ms;
  auto relay = start(std::move(options));
  LoopbackClient client(10s);
  ASSERT_TRUE(client.connect(relay->local_ports()[0]));
  const auto began = std::chrono::steady_clock::now();
  wait_for_failures(1);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  ASSERT_EQ(reports.failure_count(), 1u);
  auto received = client.read_to_end();
  EXPECT_LT(received.data.size(), payload.size());
  EXPECT_TRUE(ended_with_reset(received.end));
}

// An upstream that takes nothing more holds up only its own connection: its client's bytes
// pile up in the sockets, not in the relay, while a connection beside it is served, and the
// relay's stop ends it at once.
TEST_F(TlsRelayTest, StalledUpstreamHoldsUpOnlyItsOwnConnection) {
  TlsTestServer stalled(identity, test::serve({Shape::stall}));
  TlsTestServer healthy(identity, test::serve({Shape::echo}));
  auto relay = start(options_to({stalled.port(), healthy.port()}));

  LoopbackClient client(3s);
  ASSERT_TRUE(client.connect(relay->local_ports()[0]));
  std::atomic<std::size_t> sent{0};
  std::thread writer([&] {
    const std::string piece(64 * 1024, 's');
    while (sent < (256u << 20) && client.send(piece)) sent += piece.size();
  });
  // The sends stop once every buffer on the way is full; the relay holds one read's worth.
  std::size_t before = 0;
  for (int i = 0; i < 100 && (sent == 0 || sent != before); ++i) {
    before = sent;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(sent.load(), 64u << 20) << "the relay takes in everything the client sends";

  LoopbackClient beside;
  ASSERT_TRUE(beside.connect(relay->local_ports()[1]));
  ASSERT_TRUE(beside.send("ping"));
  EXPECT_EQ(beside.read_exactly(4), "ping");

  auto stop_began = std::chrono::steady_clock::now();
  relay->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 2s);
  writer.join();
  EXPECT_EQ(reports.failure_count(), 0u) << reports.failure_texts();
}

// A name lookup that does not come back holds up neither another connection's lookup nor the
// relay's stop; past the deadline its connection ends as timed out, and its late answer,
// after the stop, goes nowhere.
TEST_F(TlsRelayTest, HungLookupHoldsUpNeitherOtherConnectionsNorStop) {
  TlsTestServer server(identity, test::serve({Shape::echo}));
  struct Release {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
  };
  auto release = std::make_shared<Release>();
  auto options = options_for(server.port());
  options.routes = {{0, "hung.example", server.port(), "localhost"},
                    {0, "localhost", server.port(), "localhost"}};
  options.connect_timeout = 500ms;
  options.lookup = [release](const std::string& host, const std::string& service) {
    if (host == "hung.example") {
      std::unique_lock lock(release->mutex);
      release->changed.wait_for(lock, 30s, [&] { return release->released; });
      return system_lookup("127.0.0.1", service);
    }
    return system_lookup(host, service);
  };
  auto relay = start(std::move(options));

  LoopbackClient hung(5s);
  ASSERT_TRUE(hung.connect(relay->local_ports()[0]));
  LoopbackClient hung_too(5s);
  ASSERT_TRUE(hung_too.connect(relay->local_ports()[0]));
  LoopbackClient served;
  ASSERT_TRUE(served.connect(relay->local_ports()[1]));
  ASSERT_TRUE(served.send("ping"));
  EXPECT_EQ(served.read_exactly(4), "ping");

  EXPECT_NE(hung.read_to_end().end, LoopbackClient::End::timeout);
  wait_for_failures(2);
  {
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.failures.size(), 2u);
    for (const auto& [port, failure] : reports.failures) {
      EXPECT_EQ(failure.stage, RelayStage::resolve);
      EXPECT_EQ(failure.text, "resolve hung.example: timed out");
    }
  }

  // A third lookup that hangs when the relay stops.
  LoopbackClient waiting(5s);
  ASSERT_TRUE(waiting.connect(relay->local_ports()[0]));
  for (int i = 0; i < 500 && relay->active_relays() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto stop_began = std::chrono::steady_clock::now();
  relay->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 1s);
  {
    std::lock_guard lock(release->mutex);
    release->released = true;
  }
  release->changed.notify_all();
  EXPECT_EQ(reports.failure_count(), 2u);
}

// A loopback listener that the kernel completes connections for but nobody ever answers;
// with `fill_backlog` its queue is full too, so a further connect waits for good.
class SilentListener {
 public:
  explicit SilentListener(bool fill_backlog) {
    listener_ = site::open_socket();
    EXPECT_TRUE(site::bind_loopback(listener_, 0));
    EXPECT_EQ(::listen(listener_, 0), 0);
    port_ = site::local_port(listener_);
    for (int i = 0; fill_backlog && i < 4; ++i) {
      site::Socket c = site::open_socket();
      site::set_nonblocking(c);
      site::connect_loopback(c, port_);  // still under way: nothing to wait for here
      fillers_.push_back(c);
    }
    if (fill_backlog) std::this_thread::sleep_for(100ms);
  }
  ~SilentListener() {
    for (site::Socket c : fillers_) site::close_socket(c);
    site::close_socket(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  site::Socket listener_ = site::invalid_socket;
  std::uint16_t port_ = 0;
  std::vector<site::Socket> fillers_;
};

TEST_F(TlsRelayTest, AnUpstreamThatNeverAnswersEndsAtTheDeadline) {
  struct Case {
    const char* name;
    bool fill_backlog;
    const char* stage;
    const char* error;
  };
  const Case cases[] = {
      {"accepts and says nothing", false, "tls handshake", "tls handshake: timed out"},
      {"never takes the connection", true, "connect", "timed out"},
  };
  for (const Case& c : cases) {
    SilentListener upstream(c.fill_backlog);
    reports.failures.clear();
    auto options = options_for(upstream.port());
    options.connect_timeout = 300ms;
    auto relay = start(std::move(options));
    LoopbackClient client(5s);
    ASSERT_TRUE(client.connect(relay->local_ports()[0]));
    client.send("hello");
    auto received = client.read_to_end();
    EXPECT_NE(received.end, LoopbackClient::End::timeout) << c.name;
    wait_for_failures(1);
    relay->stop();
    ASSERT_EQ(reports.failures.size(), 1u) << c.name;
    EXPECT_EQ(stage_text(reports.failures[0].second.stage), c.stage) << c.name;
    EXPECT_NE(reports.failures[0].second.text.find(c.error), std::string::npos)
        << c.name << ": " << reports.failures[0].second.text;
  }
}

TEST_F(TlsRelayTest, RefusedConnectionIsClosedWithoutReachingUpstream) {
  TlsTestServer server(identity, test::serve({Shape::echo}));
  auto options = options_for(server.port());
  std::promise<RelayPeer> seen;
  options.admit = [&](const RelayPeer& peer) {
    seen.set_value(peer);
    return false;
  };
  auto relay = start(std::move(options));
  LoopbackClient client;
  ASSERT_TRUE(client.connect(relay->local_ports()[0]));
  client.send("hello");
  auto received = client.read_to_end();
  EXPECT_EQ(received.data, "");
  EXPECT_NE(received.end, LoopbackClient::End::timeout);

  auto checked = seen.get_future();
  ASSERT_EQ(checked.wait_for(10s), std::future_status::ready);
  RelayPeer peer = checked.get();
  EXPECT_EQ(peer.peer_address, 0x7f000001u);
  EXPECT_EQ(peer.peer_port, client.local_port());
  EXPECT_EQ(peer.local_address, 0x7f000001u);
  EXPECT_EQ(peer.local_port, relay->local_ports()[0]);
  relay->stop();
  ASSERT_EQ(reports.rejected.size(), 1u);
  EXPECT_EQ(reports.rejected[0].peer_port, peer.peer_port);
  EXPECT_EQ(server.handshakes() + server.failed_handshakes(), 0);
}

TEST_F(TlsRelayTest, FailedBindReleasesTheListenersAlreadyOpened) {
  TlsTestServer server(identity, test::serve({Shape::echo}));
  std::uint16_t taken = test::unused_loopback_port();
  site::Socket holder = test::listen_on_loopback(taken);
  ASSERT_NE(holder, site::invalid_socket);

  std::uint16_t first = test::unused_loopback_port();
  std::uint16_t last = test::unused_loopback_port();
  auto options = options_for(server.port());
  options.routes = {{first, "127.0.0.1", server.port(), "localhost"},
                    {taken, "127.0.0.1", server.port(), "localhost"},
                    {last, "127.0.0.1", server.port(), "localhost"}};
  int listening_reports = 0;
  options.on_listening = [&](const RelayRoute&, std::uint16_t) { ++listening_reports; };
  auto relay = TlsRelay::start(std::move(options));
  ASSERT_FALSE(relay.has_value());
  EXPECT_EQ(relay.error().local_port, taken);
#ifdef _WIN32
  EXPECT_EQ(relay.error().error, std::error_code(WSAEADDRINUSE, std::system_category()));
#else
  EXPECT_EQ(relay.error().error, std::error_code(EADDRINUSE, std::system_category()));
#endif
  EXPECT_EQ(listening_reports, 0);
  EXPECT_TRUE(test::loopback_port_free(first));
  EXPECT_TRUE(test::loopback_port_free(last));
  site::close_socket(holder);
}

TEST_F(TlsRelayTest, StopEndsRelaysAtOnceAndThePortsCanBeTakenAgain) {
  TlsTestServer server(identity, test::serve({Shape::echo}));
  auto relay = start(options_for(server.port()));
  std::uint16_t port = relay->local_ports()[0];
  LoopbackClient client;
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(client.send("ping"));
  ASSERT_EQ(client.read_exactly(4), "ping");
  EXPECT_EQ(relay->active_relays(), 1u);

  auto before = std::chrono::steady_clock::now();
  relay->stop();
  auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, 2s);
  EXPECT_NE(client.read_to_end().end, LoopbackClient::End::timeout);

  // The connection the relay closed waits out its time on this port; address reuse lets a
  // new listener have it all the same.
  auto options = options_for(server.port());
  options.routes[0].local_port = port;
  auto again = TlsRelay::start(std::move(options));
  ASSERT_TRUE(again.has_value()) << again.error().error.message();
  EXPECT_EQ((*again)->local_ports()[0], port);
}

// Stopping while several connections move bytes both ways ends them all at once: nothing
// waits for a transfer, every client sees its connection end, and no connection is left
// counted. With tiny buffers the loops are mostly asleep on full sockets or passing small pieces
// on themselves when the stop comes.
TEST_F(TlsRelayTest, StopDuringTransfersEndsEveryConnection) {
  struct Case {
    const char* name;
    std::size_t buffer_size;
  };
  const Case cases[] = {{"default buffers", TlsRelayOptions{}.buffer_size},
                        {"tiny buffers", 4 * 1024}};
  TlsTestServer server(identity, test::serve({Shape::echo}));
  for (const Case& c : cases)
    for (auto idle_poll : look_ahead) {
      const std::string name = c.name + looking(idle_poll);
      auto options = options_for(server.port());
      options.buffer_size = c.buffer_size;
      options.idle_poll = idle_poll;
      auto relay = start(std::move(options));
      constexpr std::size_t connections = 4;
      std::vector<std::unique_ptr<LoopbackClient>> clients;
      std::vector<std::thread> writers;
      std::vector<std::future<std::pair<std::size_t, LoopbackClient::End>>> readers;
      // Set once a connection's first byte has come back.
      std::vector<std::promise<void>> moving(connections);
      for (std::size_t i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<LoopbackClient>(10s));
        ASSERT_TRUE(clients.back()->connect(relay->local_ports()[0])) << name;
        LoopbackClient& client = *clients.back();
        writers.emplace_back([&client, i] {
          const std::string piece = random_bytes(256 * 1024, i);
          while (client.send(piece)) {
          }
        });
        readers.push_back(std::async(std::launch::async, [&client, &moved = moving[i]] {
          const std::size_t first = client.read_exactly(1).size();
          moved.set_value();
          auto [rest, end] = client.discard_to_end();
          return std::pair(first + rest, end);
        }));
      }
      for (int i = 0; i < 500 && relay->active_relays() < connections; ++i)
        std::this_thread::sleep_for(10ms);
      ASSERT_EQ(relay->active_relays(), connections) << name;
      // Every connection under way (a slow build takes a while to start the last), then in
      // full flow for a moment.
      for (std::size_t i = 0; i < connections; ++i)
        EXPECT_EQ(moving[i].get_future().wait_for(10s), std::future_status::ready)
            << name << ", connection " << i;
      std::this_thread::sleep_for(200ms);

      auto before = std::chrono::steady_clock::now();
      relay->stop();
      EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << name;
      EXPECT_EQ(relay->active_relays(), 0u) << name;
      for (std::size_t i = 0; i < connections; ++i) {
        ASSERT_EQ(readers[i].wait_for(20s), std::future_status::ready) << name << ", " << i;
        auto [received, end] = readers[i].get();
        EXPECT_GT(received, 0u) << name << ", connection " << i << " was not moving";
        EXPECT_NE(end, LoopbackClient::End::timeout) << name << ", " << i;
        // The writer ends once its sends fail on the closed connection.
        writers[i].join();
      }
    }
}

// The relay's stop resets every connection that had not ended cleanly both ways, so that no
// game takes the launcher's exit for the server's orderly end: an idle one, one in the middle
// of a download, one still waiting for its upstream's name.
TEST_F(TlsRelayTest, StopResetsEveryConnectionNotEndedCleanly) {
  TlsTestServer echo(identity, test::serve({Shape::echo}));
  TlsTestServer talker(identity, test::serve({Shape::speak_first, random_bytes(64 << 20, 3)}));
  auto release = std::make_shared<std::promise<void>>();
  auto options = options_to({echo.port(), talker.port()});
  options.routes.push_back({0, "hung.example", echo.port(), "localhost"});
  options.lookup = [waited = release->get_future().share()](const std::string& host,
                                                            const std::string& service) {
    if (host == "hung.example") waited.wait_for(30s);
    return system_lookup("127.0.0.1", service);
  };
  auto relay = start(std::move(options));

  LoopbackClient idle(10s);
  ASSERT_TRUE(idle.connect(relay->local_ports()[0]));
  ASSERT_TRUE(idle.send("ping"));
  ASSERT_EQ(idle.read_exactly(4), "ping");
  LoopbackClient downloading(10s);
  ASSERT_TRUE(downloading.connect(relay->local_ports()[1]));
  ASSERT_EQ(downloading.read_exactly(1 << 20).size(), 1u << 20);
  LoopbackClient resolving(10s);
  ASSERT_TRUE(resolving.connect(relay->local_ports()[2]));
  for (int i = 0; i < 500 && relay->active_relays() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(relay->active_relays(), 3u);

  relay->stop();
  struct Case {
    const char* name;
    LoopbackClient& client;
  };
  for (const Case& c :
       {Case{"idle", idle}, Case{"downloading", downloading}, Case{"resolving", resolving}}) {
    auto [received, end] = c.client.discard_to_end();
    EXPECT_TRUE(ended_with_reset(end)) << c.name << " after " << received << " bytes";
  }
  release->set_value();
  EXPECT_EQ(reports.failure_count(), 0u) << reports.failure_texts();
}

// The relay starts its threads through the thread group's starter: a refused first, second or
// third start fails the start with an error value, stops what had started and frees the ports.
TEST_F(TlsRelayTest, ARefusedThreadFailsTheStartAndStopsWhatStarted) {
  TlsTestServer server(identity, test::serve({Shape::echo}));
  for (std::size_t allowed : {0u, 1u, 2u}) {
    std::uint16_t port = test::unused_loopback_port();
    auto options = options_for(server.port());
    options.routes[0].local_port = port;
    auto starts = std::make_shared<std::atomic<std::size_t>>(0);
    options.thread_starter = test::refusing_after(allowed, starts);
    auto relay = TlsRelay::start(std::move(options));
    ASSERT_FALSE(relay.has_value()) << allowed;
    EXPECT_TRUE(relay.error().thread_refused) << allowed;
    EXPECT_EQ(relay.error().error, std::make_error_code(std::errc::resource_unavailable_try_again));
    EXPECT_EQ(starts->load(), allowed + 1);
    EXPECT_TRUE(test::loopback_port_free(port)) << allowed;
  }
  // With every start granted, the same starter runs the relay.
  auto options = options_for(server.port());
  options.thread_starter = test::refusing_after(3);
  auto relay = start(std::move(options));
  LoopbackClient client;
  ASSERT_TRUE(client.connect(relay->local_ports()[0]));
  ASSERT_TRUE(client.send("ping"));
  EXPECT_EQ(client.read_exactly(4), "ping");
}

// The first connection of each route goes to a thread of its own: the accept loops pick the
// owning thread in turn once a connection is there, not each one ahead of its wait.
TEST_F(TlsRelayTest, TheFirstConnectionsOfTwoRoutesRunOnTwoThreads) {
  const std::uint16_t closed = test::unused_loopback_port();
  auto options = options_to({closed, closed});
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::thread::id> threads;
  options.on_relay_failed = [&](std::uint16_t, const RelayFailure&) {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  };
  auto relay = start(std::move(options));
  for (std::size_t route = 0; route < 2; ++route) {
    LoopbackClient client(5s);
    ASSERT_TRUE(client.connect(relay->local_ports()[route]));
    EXPECT_NE(client.read_to_end().end, LoopbackClient::End::timeout);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return threads.size() == route + 1; }));
  }
  relay->stop();
  EXPECT_NE(threads[0], threads[1]);
}

// Past the cap of live connections a connection is refused at once, before the admission
// check, and reported as such; once one has ended, the next is served again. A check that
// cannot tell is reported with its own reason, not as a refusal.
TEST_F(TlsRelayTest, ConnectionsPastTheCapAndUncheckableOnesAreRefused) {
  TlsTestServer server(identity, test::serve({Shape::echo}));
  auto options = options_for(server.port());
  options.max_connections = 2;
  std::atomic<int> checks{0};
  std::atomic<bool> check_fails{false};
  options.admit = [&](const RelayPeer&) -> std::expected<bool, std::string> {
    ++checks;
    if (check_fails) return std::unexpected(std::string("no table"));
    return true;
  };
  std::vector<std::string> unchecked;
  std::atomic<int> too_many{0};
  options.on_admission_failed = [&](const RelayPeer&, const std::string& e) {
    std::lock_guard lock(reports.mutex);
    unchecked.push_back(e);
  };
  options.on_too_many = [&](const RelayPeer&) { ++too_many; };
  auto relay = start(std::move(options));

  std::vector<std::unique_ptr<LoopbackClient>> served;
  for (int i = 0; i < 2; ++i) {
    served.push_back(std::make_unique<LoopbackClient>(5s));
    ASSERT_TRUE(served.back()->connect(relay->local_ports()[0]));
    ASSERT_TRUE(served.back()->send("ping"));
    ASSERT_EQ(served.back()->read_exactly(4), "ping");
  }
  LoopbackClient refused(5s);
  ASSERT_TRUE(refused.connect(relay->local_ports()[0]));
  auto received = refused.read_to_end();
  EXPECT_EQ(received.data, "");
  EXPECT_NE(received.end, LoopbackClient::End::timeout);
  EXPECT_EQ(too_many.load(), 1);
  EXPECT_EQ(checks.load(), 2);

  served.back()->close();
  served.pop_back();
  for (int i = 0; i < 500 && relay->active_relays() > 1; ++i) std::this_thread::sleep_for(10ms);
  LoopbackClient next(5s);
  ASSERT_TRUE(next.connect(relay->local_ports()[0]));
  ASSERT_TRUE(next.send("pong"));
  EXPECT_EQ(next.read_exactly(4), "pong");
  next.close();
  for (int i = 0; i < 500 && relay->active_relays() > 1; ++i) std::this_thread::sleep_for(10ms);

  check_fails = true;
  LoopbackClient uncheckable(5s);
  ASSERT_TRUE(uncheckable.connect(relay->local_ports()[0]));
  EXPECT_NE(uncheckable.read_to_end().end, LoopbackClient::End::timeout);
  relay->stop();
  EXPECT_EQ(unchecked, std::vector<std::string>{"no table"});
  EXPECT_TRUE(reports.rejected.empty());
}

// Connections that wait for the same name share one lookup: a resolver that does not answer
// holds one thread, however many connections come, and its answer serves them all.
TEST_F(TlsRelayTest, ConnectionsWaitingForOneNameShareItsLookup) {
  TlsTestServer server(identity, test::serve({Shape::echo}));
  auto release = std::make_shared<std::promise<void>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto options = options_for(server.port());
  options.routes = {{0, "slow.example", server.port(), "localhost"}};
  options.connect_timeout = 20s;
  options.lookup = [calls, waited = release->get_future().share()](const std::string&,
                                                                   const std::string& service) {
    ++*calls;
    waited.wait_for(30s);
    return system_lookup("127.0.0.1", service);
  };
  auto relay = start(std::move(options));
  constexpr std::size_t connections = 5;
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (std::size_t i = 0; i < connections; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(10s));
    ASSERT_TRUE(clients.back()->connect(relay->local_ports()[0]));
  }
  for (int i = 0; i < 500 && relay->active_relays() < connections; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(relay->active_relays(), connections);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(calls->load(), 1);
  release->set_value();
  for (auto& client : clients) {
    ASSERT_TRUE(client->send("ping"));
    EXPECT_EQ(client->read_exactly(4), "ping");
  }
  EXPECT_EQ(calls->load(), 1);
  relay->stop();
  EXPECT_EQ(reports.failure_count(), 0u) << reports.failure_texts();
}

#ifndef _WIN32
// Descriptors read through /proc, close-on-exec and RLIMIT_NOFILE are Linux matters.

// The relay's sockets in this process: listeners and accepted connections by their local
// port, upstream connections by their peer's port.
std::vector<int> relay_sockets(const std::vector<std::uint16_t>& local_ports,
                               std::uint16_t upstream_port) {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
    sockaddr_in local{}, peer{};
    socklen_t n = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 ||
        local.sin_family != AF_INET)
      continue;
    n = sizeof peer;
    bool connected = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) == 0;
    bool ours = std::find(local_ports.begin(), local_ports.end(), ntohs(local.sin_port)) !=
                local_ports.end();
    bool upstream = connected && ntohs(peer.sin_port) == upstream_port;
    if (ours || upstream) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

TEST_F(TlsRelayTest, SocketsAreNotInheritedAndSendAtOnce) {
  TlsTestServer server(identity, test::serve({Shape::echo}));
  auto relay = start(options_for(server.port()));
  LoopbackClient client;
  ASSERT_TRUE(client.connect(relay->local_ports()[0]));
  ASSERT_TRUE(client.send("ping"));
  ASSERT_EQ(client.read_exactly(4), "ping");

  std::vector<std::uint16_t> ports = relay->local_ports();
  auto fds = relay_sockets(ports, server.port());
  // The listener, the accepted connection and the upstream connection; the client's own
  // socket has the relay's port as its peer and the test server's sockets are its own.
  std::vector<int> relay_fds;
  for (int fd : fds) {
    if (fd == client.socket()) continue;
    sockaddr_in local{};
    socklen_t n = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n);
    if (ntohs(local.sin_port) == server.port()) continue;
    relay_fds.push_back(fd);
  }
  ASSERT_EQ(relay_fds.size(), 3u);
  int connected = 0;
  for (int fd : relay_fds) {
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    sockaddr_in peer{};
    socklen_t n = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n) != 0) continue;
    ++connected;
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size);
    EXPECT_EQ(nodelay, 1) << fd;
  }
  EXPECT_EQ(connected, 2);
}

// The process's resident memory, from /proc/self/statm.
std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Idle connections hold no copy buffers: forty of them, each after an exchange, cost less than
// one buffer each (with the test server's side of them, about half that), where three touched
// buffers apiece took 30 MiB.
TEST_F(TlsRelayTest, IdleConnectionsHoldNoCopyBuffers) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory outweighs what is measured";
#endif
  TlsTestServer server(identity, test::serve({Shape::echo}));
  auto options = options_for(server.port());
  options.max_connections = 64;
  auto relay = start(std::move(options));
  constexpr std::size_t connections = 40;
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  // One first, so that what every connection shares (the pools, the session's tables) is
  // counted before.
  auto connect_one = [&] {
    clients.push_back(std::make_unique<LoopbackClient>(5s));
    ASSERT_TRUE(clients.back()->connect(relay->local_ports()[0]));
    ASSERT_TRUE(clients.back()->send("ping"));
    ASSERT_EQ(clients.back()->read_exactly(4), "ping");
  };
  connect_one();
  const std::size_t before = resident_bytes();
  for (std::size_t i = 1; i < connections; ++i) connect_one();
  const std::size_t after = resident_bytes();
  ASSERT_GT(before, 0u);
  EXPECT_LT(after - std::min(after, before), connections * TlsRelayOptions{}.buffer_size)
      << (after - before) / 1024 << " KiB for " << connections - 1 << " connections";
}

TEST_F(TlsRelayTest, AcceptFailuresPauseInsteadOfSpinning) {
  TlsTestServer server(identity, test::serve({Shape::echo}));
  auto options = options_for(server.port());
  options.accept_retry_pause = 100ms;
  auto relay = start(std::move(options));

  // Leave the process no free descriptor, then connect with a socket made before: the
  // waiting connection cannot be accepted.
  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  int highest = 0;
  {
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
    ::closedir(dir);
  }
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(highest + 2);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(relay->local_ports()[0]);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Three failed accepts: the loop has paused between them.
  {
    std::unique_lock lock(reports.mutex);
    reports.changed.wait_for(lock, 10s, [&] { return reports.accept_failures.size() >= 3; });
  }
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(connected, 0);
  {
    std::lock_guard lock(reports.mutex);
    ASSERT_GE(reports.accept_failures.size(), 3u);
    EXPECT_NE(reports.accept_failures[0].find("Too many open files"), std::string::npos);
    for (std::size_t i = 1; i < 3; ++i)
      EXPECT_GE(reports.accept_failure_times[i] - reports.accept_failure_times[i - 1], 90ms) << i;
  }

  // With descriptors back, the waiting connection is served.
  ASSERT_EQ(::send(client, "ping", 4, MSG_NOSIGNAL), 4);
  std::string echoed;
  char buffer[16];
  pollfd p{client, POLLIN, 0};
  while (echoed.size() < 4 && ::poll(&p, 1, 10000) > 0) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    echoed.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(echoed, "ping");
  ::close(client);
}
#endif

}  // namespace
}  // namespace omra::tunnel
