// The game client tunnel on loopback against a direct TLS connection to the same server:
// bulk transfer each way (64 MiB a connection, handshake included) and the round trip of a
// 100-byte echo on an established connection (median reported as `median_us`, its spread as
// the percentiles `p10` to `p90`, and the processor time of the whole process, both ends and
// the tunnel, per round trip as `cpu_us`: what the relay threads' looking for the next piece
// costs). Each tunnel case runs twice: `look_ahead:1` with the relay threads looking for the
// next piece for 200 µs before they sleep (the default on four processors or more),
// `look_ahead:0` with them sleeping at once.
//
// The tunnel is the game client's (its relay with its owner check), admitting this
// benchmark's own executable in place of the game client.
//
// The echo round trip also runs through stunnel (Debian's `stunnel4`, client mode, TCP_NODELAY
// on both sides, the same server and authority), a standard TLS relay doing the same job. For
// the tunnel and for stunnel `relay_cpu_us` is the relay's own processor time per round trip:
// for the tunnel the process's less the client's thread and the echo server's thread, for
// stunnel the time of its own threads. Without stunnel that case is skipped.

#include "l2/l2_tunnel.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/spawned_program.hpp"
#include "support/tls_test_server.hpp"
#include "tunnel/tls_relay.hpp"

namespace {

using omra::test::LoopbackClient;
using omra::test::TlsTestConnection;
using omra::test::TlsTestServer;

constexpr std::size_t bulk_size = 64 * 1024 * 1024;

std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The processor time of every thread of process `pid` so far, from the scheduler's own
// nanosecond count (the tick count of /proc/PID/stat is too coarse for a short run).
std::int64_t process_threads_cpu_ns(pid_t pid) {
  std::int64_t total = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    std::int64_t on_cpu = 0;
    if (in >> on_cpu) total += on_cpu;
  }
  return total;
}

// stunnel in client mode in front of the echo server, on a loopback port of its own; not
// `running()` when it cannot be started.
class Stunnel {
 public:
  Stunnel(const std::string& ca_pem, std::uint16_t echo_port)
      : folder_(std::filesystem::temp_directory_path() /
                ("omra-bench-stunnel-" + std::to_string(::getpid()))) {
    const char* program = "/usr/bin/stunnel4";
    if (!std::filesystem::exists(program)) return;
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "ca.pem") << ca_pem;
    port_ = omra::test::unused_loopback_port();
    std::ofstream(folder_ / "stunnel.conf") << "foreground = yes\n"
                                            << "pid =\n"
                                            << "debug = 3\n"
                                            << "socket = l:TCP_NODELAY=1\n"
                                            << "socket = r:TCP_NODELAY=1\n"
                                            << "[echo]\n"
                                            << "client = yes\n"
                                            << "accept = 127.0.0.1:" << port_ << "\n"
                                            << "connect = 127.0.0.1:" << echo_port << "\n"
                                            << "sni = localhost\n"
                                            << "verifyChain = yes\n"
                                            << "checkHost = localhost\n"
                                            << "CAfile = " << (folder_ / "ca.pem").string() << "\n";
    omra::test::SpawnOptions options;
    options.stderr_file = folder_ / "stunnel.log";
    options.stdout_file = folder_ / "stunnel.out";
    program_.emplace(program, std::vector<std::string>{(folder_ / "stunnel.conf").string()},
                     options);
    // Ready once its port takes a connection.
    for (int i = 0; i < 200 && program_->started(); ++i) {
      LoopbackClient probe(std::chrono::milliseconds(100));
      if (probe.connect(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    program_.reset();
  }
  ~Stunnel() {
    program_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  bool running() const { return program_ && program_->started(); }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return program_->pid(); }

 private:
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::optional<omra::test::SpawnedProgram> program_;
};

const std::string& bulk_chunk() {
  static const std::string chunk = [] {
    std::string s(1024 * 1024, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return s;
  }();
  return chunk;
}

struct Bench {
  omra::test::TestCertificateAuthority ca;
  omra::test::ServerIdentity identity = ca.issue("DNS:localhost");
  // Takes everything, then answers "ok".
  TlsTestServer sink{identity, [](TlsTestConnection& c) {
                       auto all = c.discard_to_end();
                       c.write(all == bulk_size ? "ok" : "broken");
                       c.close_sending();
                     }};
  // Sends `bulk_size` bytes, then ends.
  TlsTestServer source{identity, [](TlsTestConnection& c) {
                         for (std::size_t sent = 0; sent < bulk_size; sent += bulk_chunk().size())
                           if (!c.write(bulk_chunk())) return;
                         c.close_sending();
                         c.discard_to_end();
                       }};
  // Echoes as the server's own echo does, noting its thread's processor time after each
  // answer, so that the relay's own share of a round trip can be told apart.
  std::atomic<std::int64_t> echo_cpu_ns{0};
  TlsTestServer echo{identity, [this](TlsTestConnection& c) {
                       for (;;) {
                         auto piece = c.read_some();
                         if (!piece || piece->empty()) break;
                         if (!c.write(*piece)) return;
                         echo_cpu_ns.store(thread_cpu_ns());
                       }
                       c.close_sending();
                     }};
  Stunnel stunnel{ca.certificate_pem(), echo.port()};

  // The tunnel's ports, with the look-ahead off ([0]) and on ([1]).
  struct Ports {
    std::uint16_t sink = 0, source = 0, echo = 0;
  };
  std::unique_ptr<omra::tunnel::TlsRelay> tunnels[2];
  Ports ports[2];

  Bench() {
    const std::string image = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    for (int look_ahead = 0; look_ahead < 2; ++look_ahead) {
      omra::tunnel::TlsRelayOptions options;
      auto tls = omra::tunnel::TlsClientConfig::create(ca.certificate_pem());
      if (!tls) throw std::runtime_error(tls.error());
      options.tls = std::move(*tls);
      for (std::uint16_t port : {sink.port(), source.port(), echo.port()})
        options.routes.push_back({0, "localhost", port, "localhost"});
      options.admit = [image](const omra::tunnel::RelayPeer& peer) {
        return omra::l2::is_l2_connection({peer.peer_address, peer.peer_port},
                                          {peer.local_address, peer.local_port}, image);
      };
      options.idle_poll = std::chrono::microseconds(look_ahead ? 200 : 0);
      auto started = omra::tunnel::TlsRelay::start(std::move(options));
      if (!started) throw std::runtime_error(started.error().error.message());
      tunnels[look_ahead] = std::move(*started);
      const auto& local = tunnels[look_ahead]->local_ports();
      ports[look_ahead] = {local[0], local[1], local[2]};
    }
  }

  const Ports& tunnel(const benchmark::State& state) const { return ports[state.range(0) ? 1 : 0]; }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_UploadThroughTunnel(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    LoopbackClient client(std::chrono::seconds(60));
    if (!client.connect(b.tunnel(state).sink)) return state.SkipWithError("connect");
    for (std::size_t sent = 0; sent < bulk_size; sent += bulk_chunk().size())
      client.send(bulk_chunk());
    client.shutdown_send();
    if (client.read_to_end().data != "ok") return state.SkipWithError("no answer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulk_size));
}

void BM_UploadDirectTls(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    auto c = TlsTestConnection::connect(b.sink.port(), b.ca.certificate_pem(), "localhost");
    if (!c) return state.SkipWithError("connect");
    for (std::size_t sent = 0; sent < bulk_size; sent += bulk_chunk().size())
      c->write(bulk_chunk());
    c->close_sending();
    if (c->read_to_end() != std::optional<std::string>("ok"))
      return state.SkipWithError("no answer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulk_size));
}

void BM_DownloadThroughTunnel(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    LoopbackClient client(std::chrono::seconds(60));
    if (!client.connect(b.tunnel(state).source)) return state.SkipWithError("connect");
    client.shutdown_send();
    if (client.discard_to_end().first != bulk_size) return state.SkipWithError("short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulk_size));
}

void BM_DownloadDirectTls(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    auto c = TlsTestConnection::connect(b.source.port(), b.ca.certificate_pem(), "localhost");
    if (!c) return state.SkipWithError("connect");
    c->close_sending();
    if (c->discard_to_end() != bulk_size) return state.SkipWithError("short");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bulk_size));
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void report_median(benchmark::State& state, std::vector<double>& seconds, double cpu_seconds) {
  if (seconds.empty()) return;
  state.counters["cpu_us"] = cpu_seconds / static_cast<double>(seconds.size()) * 1e6;
  std::sort(seconds.begin(), seconds.end());
  state.counters["median_us"] = seconds[seconds.size() / 2] * 1e6;
  state.counters["p10"] = seconds[seconds.size() / 10] * 1e6;
  state.counters["p25"] = seconds[seconds.size() / 4] * 1e6;
  state.counters["p75"] = seconds[seconds.size() * 3 / 4] * 1e6;
  state.counters["p90"] = seconds[seconds.size() * 9 / 10] * 1e6;
}

const std::string ping(100, 'p');

// The processor time of the round trip's ends in this process: the client's thread (the
// calling one) and the echo server's.
std::int64_t ends_cpu_ns(const Bench& b) { return thread_cpu_ns() + b.echo_cpu_ns.load(); }

// Echo round trips of `ping` over a plain connection to `port`, a relay in front of the echo
// server; `relay_cpu_ns` answers the relay's own processor time so far.
template <class RelayCpu>
void echo_through_relay(benchmark::State& state, std::uint16_t port, RelayCpu relay_cpu_ns) {
  LoopbackClient client;
  if (!client.connect(port)) return state.SkipWithError("connect");
  client.send(ping);
  client.read_exactly(ping.size());
  // The server notes its time just after its answer has gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::vector<double> seconds;
  const double cpu_start = process_cpu_seconds();
  const std::int64_t relay_start = relay_cpu_ns();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    client.send(ping);
    if (client.read_exactly(ping.size()).size() != ping.size())
      return state.SkipWithError("short echo");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds.push_back(took.count());
  }
  const double cpu = process_cpu_seconds() - cpu_start;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!seconds.empty())
    state.counters["relay_cpu_us"] = static_cast<double>(relay_cpu_ns() - relay_start) / 1e3 /
                                     static_cast<double>(seconds.size());
  report_median(state, seconds, cpu);
}

void BM_EchoRoundTripThroughTunnel(benchmark::State& state) {
  Bench& b = bench();
  // The relay's threads are the process's but for the two ends.
  echo_through_relay(state, b.tunnel(state).echo, [&b] {
    return static_cast<std::int64_t>(process_cpu_seconds() * 1e9) - ends_cpu_ns(b);
  });
}

void BM_EchoRoundTripThroughStunnel(benchmark::State& state) {
  Bench& b = bench();
  if (!b.stunnel.running())
    return state.SkipWithError("stunnel4 is not installed or did not start");
  echo_through_relay(state, b.stunnel.port(),
                     [&b] { return process_threads_cpu_ns(b.stunnel.pid()); });
}

void BM_EchoRoundTripDirectTls(benchmark::State& state) {
  Bench& b = bench();
  auto c = TlsTestConnection::connect(b.echo.port(), b.ca.certificate_pem(), "localhost");
  if (!c) return state.SkipWithError("connect");
  std::vector<double> seconds;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    c->write(ping);
    std::size_t got = 0;
    while (got < ping.size()) {
      auto piece = c->read_some();
      if (!piece || piece->empty()) return state.SkipWithError("short echo");
      got += piece->size();
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds.push_back(took.count());
  }
  report_median(state, seconds, process_cpu_seconds() - cpu_start);
}

}  // namespace

BENCHMARK(BM_UploadThroughTunnel)
    ->ArgName("look_ahead")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_UploadDirectTls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadThroughTunnel)
    ->ArgName("look_ahead")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DownloadDirectTls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EchoRoundTripThroughTunnel)
    ->ArgName("look_ahead")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_EchoRoundTripThroughStunnel)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_EchoRoundTripDirectTls)->Unit(benchmark::kMicrosecond)->UseManualTime();
