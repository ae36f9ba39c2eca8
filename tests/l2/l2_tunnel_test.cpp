/*
 * Checks the local tunnel that accepts loopback connections, admits them by the file name of the
 * connecting program and relays them over TLS to the site host. The fixture pairs a TLS server,
 * certified by a test authority, with options that trust that authority. Results are read from the
 * bytes that come back and from captured log lines, which the relay writes on its own thread, so
 * tests poll for them. A row with local port 0 gets its real number only in start(), so a test
 * starts the tunnel before it asks local_ports().
 */
#include "l2/l2_tunnel.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/system_error_text.hpp"
#include "site/socket.hpp"
#include "support/spawned_program.hpp"
#include "support/tls_test_server.hpp"

namespace omra::l2 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackClient;

// Both kinds of slash separate components on every platform, and the whole last component has to
// match. "xl2.exe" and "l2.exe.bak" therefore fail, and "l2.exe/" fails because nothing follows
// its last separator.
TEST(IsL2Image, ComparesTheFileNameWithoutLetterCase) {
  struct Case {
    std::string_view path;
    bool admitted;
  };
  const Case cases[] = {
      {"/home/player/Lineage II/system/l2.exe", true},
      {"C:\\Games\\Lineage II\\system\\L2.EXE", true},
      {"C:\\Games/mixed\\L2.Exe", true},
      {"l2.exe", true},
      {"/opt/game/l2.exe.bak", false},
      {"/opt/game/xl2.exe", false},
      {"/opt/game/l2.ex", false},
      {"/opt/game/l2.exe/", false},
      {"/opt/l2.exe/other", false},
      {"", false},
      // Only ASCII letters fold: a name that differs in a non-ASCII character stays apart.
      {"/opt/game/l2.ex\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_l2_image(c.path), c.admitted) << c.path;
  // The second argument replaces the wanted name, and letter case folds for it as well.
  EXPECT_TRUE(is_l2_image("/build/bench/Bench_L2_Tunnel", "bench_l2_tunnel"));
  EXPECT_FALSE(is_l2_image("/build/bench/bench_l2_tunnel", "l2.exe"));
}

TEST(L2TunnelOptions, BuildDefaultsAreTheFixedPortsAndTheSiteHost) {
  Config config;
  config.site_host = "game.example";
  L2TunnelOptions options = l2_tunnel_options(config);
  EXPECT_EQ(options.site_host, "game.example");
  // Fatal, because the loop below indexes three entries and would run past a shorter list.
  ASSERT_EQ(options.ports.size(), 3u);
  const std::pair<std::uint16_t, std::uint16_t> rows[] = {{2106, 5273}, {7777, 5277}, {7778, 5278}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(options.ports[i].local_port, rows[i].first);
    EXPECT_EQ(options.ports[i].tls_port, rows[i].second);
  }
  EXPECT_EQ(options.client_image, "l2.exe");
  // Empty: the built-in public roots and nothing else.
  EXPECT_TRUE(options.trust_anchors_pem.empty());
}

// The tunnel's log lines, as the messages alone.
struct LogCapture {
  // Must stay declared above logger, whose initialiser uses it. Only the last 1000 messages are
  // kept, so counts taken from the log hold only while a test writes fewer than that.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000);
  std::shared_ptr<spdlog::logger> logger = [this] {
    auto l = std::make_shared<spdlog::logger>("l2_tunnel_test", sink);
    // The level comes first and no time is written, so whole lines can be compared and a search
    // for "warning" finds lines by their level.
    l->set_pattern("%l %v");
    l->set_level(spdlog::level::info);
    return l;
  }();

  std::vector<std::string> lines() {
    auto all = sink->last_formatted();
    for (auto& line : all)
      // Lines end in "\r\n" on Windows.
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return all;
  }
  // Returns the matching lines in the order they were logged, so back() is the newest one.
  std::vector<std::string> containing(std::string_view part) {
    std::vector<std::string> found;
    for (auto& line : lines())
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }
  // Relay reports come from the tunnel's thread; give them a moment.
  std::vector<std::string> wait_for(std::string_view part, std::size_t count) {
    // Polls up to 500 times with 10 ms between, about five seconds. On running out it returns what
    // there is, so callers check the size before they index. It also returns as soon as count is
    // reached, without waiting for surplus lines.
    for (int i = 0; i < 500 && containing(part).size() < count; ++i)
      std::this_thread::sleep_for(10ms);
    return containing(part);
  }
};

class L2TunnelTest : public ::testing::Test {
 protected:
  // Declared before server, which is built with a certificate that this authority issues.
  test::TestCertificateAuthority ca;
  test::TlsTestServer server{ca.issue("DNS:localhost")};
  LogCapture log;

  L2TunnelOptions options(std::vector<TunnelPort> ports = {}) {
    L2TunnelOptions o;
    o.site_host = "localhost";
    // With no rows given, one row leads to the test server. Local port 0 leaves the choice to the
    // system, which keeps parallel runs from colliding.
    o.ports = ports.empty() ? std::vector<TunnelPort>{{0, server.port()}} : std::move(ports);
    o.trust_anchors_pem = ca.certificate_pem();
    o.logger = log.logger;
    return o;
  }
};

#ifdef _WIN32
// The tunnel's own text for a taken port there.
const std::string address_in_use =
    platform::system_error_text(std::error_code(WSAEADDRINUSE, std::system_category()));
#else
// 98 is the Linux number for this error, and other Unix systems use different ones.
const std::string address_in_use = "Address already in use (os error 98)";
#endif

TEST_F(L2TunnelTest, TakenPortFailsWithItsTextAndHoldsNoPort) {
  std::uint16_t first = test::unused_loopback_port();
  std::uint16_t taken = test::unused_loopback_port();
  std::uint16_t last = test::unused_loopback_port();
  // The occupied port belongs to the middle row, so a start that fails there must leave neither
  // neighbour bound, whichever was tried first.
  site::Socket holder = test::listen_on_loopback(taken);
  ASSERT_NE(holder, site::invalid_socket);

  L2Tunnel tunnel(options({{first, server.port()}, {taken, server.port()}, {last, server.port()}}));
  auto started = tunnel.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "не удалось занять локальный порт " + std::to_string(taken) + ": " +
                                 address_in_use + " (запущен другой клиент/лончер?)");
  EXPECT_FALSE(tunnel.listening());
  EXPECT_TRUE(tunnel.local_ports().empty());
  EXPECT_TRUE(test::loopback_port_free(first));
  EXPECT_TRUE(test::loopback_port_free(last));
  EXPECT_TRUE(log.containing("listening").empty());

  // Once the port is given back, the next start binds every row.
  site::close_socket(holder);
  ASSERT_TRUE(tunnel.start().has_value());
  // The list follows the order of the rows. Tests with several rows depend on that when they pick
  // a port by index.
  EXPECT_EQ(tunnel.local_ports(), (std::vector<std::uint16_t>{first, taken, last}));
}

TEST_F(L2TunnelTest, UnusableTrustAnchorsFailAsTlsConfig) {
  auto o = options();
  // Text without a certificate is an error, unlike an empty string, which selects the built-in
  // roots.
  o.trust_anchors_pem = "no certificate here";
  L2Tunnel tunnel(std::move(o));
  auto started = tunnel.start();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "tls config: no trust anchors");
  EXPECT_FALSE(tunnel.listening());
}

TEST_F(L2TunnelTest, SecondStartReusesTheRunningListeners) {
  // Nothing connects in this test, so the TLS ports only need to show up in the log lines.
  L2Tunnel tunnel(options({{0, 5273}, {0, 5277}, {0, 5278}}));
  ASSERT_TRUE(tunnel.start().has_value());
  auto ports = tunnel.local_ports();
  ASSERT_TRUE(tunnel.start().has_value());
  EXPECT_EQ(tunnel.local_ports(), ports);

  // Three lines after two starts: the second start neither binds nor reports anything again.
  auto lines = log.containing("l2 tls tunnel listening");
  ASSERT_EQ(lines.size(), 3u);
  const std::uint16_t tls_ports[] = {5273, 5277, 5278};
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(lines[i], "info l2 tls tunnel listening local_port=" + std::to_string(ports[i]) +
                            " tls_port=" + std::to_string(tls_ports[i]));
}

#ifndef _WIN32
// These need the tunnel to admit a connection by its owning program: Wine reports no owner for
// any connection, and the child programs are started with posix_spawn.
std::string own_image_name() { return fs::read_symlink("/proc/self/exe").filename().string(); }

struct ClientRun {
  // Stays -1 when the program did not start, did not end in time or ended with a status of 128 or
  // more. The client's own statuses run from 0 to 3.
  int exit_code = -1;
  std::string output;
};

// Runs the client stand-in from `path`: it connects to the port, sends `message`, ends its
// sending and prints what it gets back.
ClientRun run_client(const fs::path& path, std::uint16_t port, const std::string& message) {
  test::SpawnOptions capture;
  capture.capture = true;
  test::SpawnedProgram client(path.string(), {std::to_string(port), message}, capture);
  ClientRun run;
  if (!client.started()) {
    // A fatal assertion needs a function returning void, so the failure is recorded here and the
    // default result returned.
    ADD_FAILURE() << "cannot start " << path;
    return run;
  }
  // Longer than the client's own ten-second poll, so a tunnel that stays silent shows up as exit
  // status 3 and not as a time-out here.
  const auto code = client.wait_for(30s);
  EXPECT_TRUE(code.has_value()) << path << " did not end";
  run.exit_code = code && *code < 128 ? *code : -1;
  run.output = client.captured_stdout();
  return run;
}

TEST_F(L2TunnelTest, AdmitsOnlyConnectionsOfTheClientImage) {
  fs::path dir = fs::temp_directory_path() / ("l2_tunnel_test_" + std::to_string(::getpid()));
  // Clears leftovers of an earlier run that had the same process id; copy_file below fails if its
  // target exists.
  fs::remove_all(dir);
  fs::create_directories(dir / "Lineage II" / "system");

  L2Tunnel tunnel(options());
  ASSERT_TRUE(tunnel.start().has_value());
  std::uint16_t port = tunnel.local_ports()[0];

  struct Case {
    fs::path image;
    bool admitted;
  };
  const Case cases[] = {
      {dir / "l2.exe", true},
      {dir / "Lineage II" / "system" / "L2.EXE", true},
      {dir / "xl2.exe", false},
      {dir / "l2.exe.bak", false},
  };
  std::size_t refused = 0;
  for (const Case& c : cases) {
    fs::copy_file(OMRA_L2_TUNNEL_CLIENT, c.image);
    ClientRun run = run_client(c.image, port, "hello from " + c.image.filename().string());
    if (c.admitted) {
      EXPECT_EQ(run.exit_code, 0) << c.image;
      // The server sends back what it receives, so an admitted message returns unchanged.
      EXPECT_EQ(run.output, "hello from " + c.image.filename().string()) << c.image;
    } else {
      ++refused;
      EXPECT_EQ(run.output, "") << c.image;
      // The tunnel accepts first and refuses afterwards. The client then sees a clean end (0) or a
      // reset (2), depending on whether its message was still unread at the close. Status 1 or 3
      // would mean no connection or one left hanging.
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 2) << c.image << " " << run.exit_code;
      // The log is not cleared between cases, so the expected count grows: 1 for "xl2.exe", then 2
      // for "l2.exe.bak".
      auto warnings = log.wait_for("rejected connection", refused);
      ASSERT_EQ(warnings.size(), refused) << c.image;
      // With position 0, rfind can match only at the start, which makes this a prefix check. It
      // stops before the peer port, which differs from run to run.
      EXPECT_EQ(warnings.back().rfind(
                    "warning l2 tunnel: rejected connection — not l2.exe peer_port=", 0),
                0u)
          << warnings.back();
      EXPECT_NE(warnings.back().find(" local_port=" + std::to_string(port)), std::string::npos);
    }
  }
  // A refused connection never reaches the site host.
  EXPECT_EQ(server.handshakes(), 2);

  // This test program is no game client either.
  LoopbackClient self;
  ASSERT_TRUE(self.connect(port));
  self.send("hello");
  self.shutdown_send();
  EXPECT_EQ(self.read_to_end().data, "");
  EXPECT_EQ(log.wait_for("rejected connection", refused + 1).size(), refused + 1);
  tunnel.stop();
  fs::remove_all(dir);
}

TEST_F(L2TunnelTest, CarriesTheClientsBytesToTheSiteHostByName) {
  auto o = options();
  // The connection comes from this test process, so its own file name is the one to admit.
  o.client_image = own_image_name();
  L2Tunnel tunnel(std::move(o));
  ASSERT_TRUE(tunnel.start().has_value());

  // A fixed seed gives the same 4 MiB on each run, and varied bytes reveal loss or reordering that
  // a constant fill would hide.
  std::mt19937 gen(7);
  std::string data(4 * 1024 * 1024, '\0');
  for (auto& c : data) c = static_cast<char>(gen());
  LoopbackClient client(30s);
  ASSERT_TRUE(client.connect(tunnel.local_ports()[0]));
  // Sending needs its own thread: the data is echoed while it is still being sent, and with nobody
  // reading, full buffers could block both directions for good.
  std::thread writer([&] {
    client.send(data);
    client.shutdown_send();
  });
  auto received = client.read_to_end();
  writer.join();
  EXPECT_EQ(received.end, LoopbackClient::End::eof);
  // Compared as a bool so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(received.data == data);
  server.stop();
  EXPECT_EQ(server.server_names(), std::vector<std::string>{"localhost"});
  // A clean end logs nothing.
  EXPECT_TRUE(log.containing("warning").empty());
}

TEST_F(L2TunnelTest, FailedUpstreamClosesTheClientWithOneWarning) {
  struct Case {
    const char* name;
    bool built_in_roots;
    bool port_closed;
    const char* error_part;
  };
  // The public roots alone do not trust the test authority: the handshake must fail.
  const Case cases[] = {{"site port refuses", false, true, "e=connect localhost:"},
                        {"public roots only", true, false, "certificate verify failed"}};
  for (const Case& c : cases) {
    // A fresh capture for each case, so that one warning means one from this tunnel.
    LogCapture capture;
    auto o = options({{0, c.port_closed ? test::unused_loopback_port() : server.port()}});
    if (c.built_in_roots) o.trust_anchors_pem.clear();
    o.client_image = own_image_name();
    o.logger = capture.logger;
    L2Tunnel tunnel(std::move(o));
    ASSERT_TRUE(tunnel.start().has_value()) << c.name;
    std::uint16_t port = tunnel.local_ports()[0];

    LoopbackClient client;
    ASSERT_TRUE(client.connect(port));
    client.send("hello");
    auto received = client.read_to_end();
    EXPECT_EQ(received.data, "") << c.name;
    // Either a clean end or a reset will do, but the client must not be left waiting.
    EXPECT_NE(received.end, LoopbackClient::End::timeout) << c.name;

    auto warnings = capture.wait_for("l2 tunnel relay ended", 1);
    tunnel.stop();
    // Counted again after stop(), so a second report written during shutdown would be noticed.
    ASSERT_EQ(capture.containing("l2 tunnel relay ended").size(), 1u) << c.name;
    EXPECT_EQ(warnings[0].rfind("warning l2 tunnel relay ended e=", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find(c.error_part), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(" local_port=" + std::to_string(port)), std::string::npos)
        << warnings[0];
  }
}

// The servers a relay lost bytes of, through the game's tunnel, many connections each: one
// that speaks as soon as the handshake is done is heard at once; every byte of one that closes
// without a close_notify reaches the client, which then sees a reset and one warning per
// connection.
TEST_F(L2TunnelTest, ServersThatSpeakFirstOrCutReachTheClientWhole) {
  test::FaultyUpstreams upstreams(ca.issue("DNS:localhost"));
  auto o = options({{0, upstreams.speaks_first_tls12.port()},
                    {0, upstreams.speaks_first_tls13.port()},
                    {0, upstreams.cuts_tls12.port()},
                    {0, upstreams.cuts_tls13.port()}});
  o.client_image = own_image_name();
  L2Tunnel tunnel(std::move(o));
  ASSERT_TRUE(tunnel.start().has_value());
  const auto ports = tunnel.local_ports();
  const char* version[] = {"TLSv1.2", "TLSv1.3"};
  constexpr std::size_t cut_runs = 10;
  for (std::size_t v = 0; v < 2; ++v) {
    for (int run = 0; run < 20; ++run)
      EXPECT_EQ(test::heard_first(ports[v], upstreams.greeting, 3s), "")
          << version[v] << ", run " << run;
    // Rows 0 and 1 speak first, rows 2 and 3 cut, both in the order of version: v = 1 uses
    // ports[1] above and ports[3] here.
    for (std::size_t run = 0; run < cut_runs; ++run)
      EXPECT_EQ(test::got_all_then_reset(ports[2 + v], upstreams.last_bytes), "")
          << version[v] << ", run " << run;
  }
  EXPECT_EQ(log.wait_for("l2 tunnel relay ended", 2 * cut_runs).size(), 2 * cut_runs);
  // Two versions with ten cuts each make 20 reports, and every one of those has to carry this
  // error.
  EXPECT_EQ(log.containing("l2 tunnel relay ended e=read from upstream: connection closed").size(),
            2 * cut_runs);
  tunnel.stop();
}

TEST_F(L2TunnelTest, StopClosesListenersAndConnectionsPromptly) {
  auto o = options({{0, server.port()}, {0, server.port()}, {0, server.port()}});
  o.client_image = own_image_name();
  L2Tunnel tunnel(std::move(o));
  ASSERT_TRUE(tunnel.start().has_value());
  EXPECT_TRUE(tunnel.listening());
  auto ports = tunnel.local_ports();

  LoopbackClient client;
  ASSERT_TRUE(client.connect(ports[1]));
  ASSERT_TRUE(client.send("ping"));
  // The echo proves that the relay is up in both directions before the connection is counted and
  // stopped.
  ASSERT_EQ(client.read_exactly(4), "ping");
  EXPECT_EQ(tunnel.active_connections(), 1u);

  auto before = std::chrono::steady_clock::now();
  tunnel.stop();
  // The client is still connected and idle here, so stop() has to end the relay itself and not
  // wait for the peer.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_FALSE(tunnel.listening());
  EXPECT_NE(client.read_to_end().end, LoopbackClient::End::timeout);
  for (std::uint16_t port : ports) EXPECT_TRUE(test::loopback_port_free(port)) << port;
}

#endif

}  // namespace
}  // namespace omra::l2
