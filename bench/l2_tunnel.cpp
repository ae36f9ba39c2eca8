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

#include "l2/l2_tunnel.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/tls_test_server.hpp"
#include "tunnel/tls_relay.hpp"

namespace {

using omra::test::LoopbackClient;
using omra::test::TlsTestConnection;
using omra::test::TlsTestServer;

constexpr std::size_t bulk_size = 64 * 1024 * 1024;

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
  TlsTestServer echo{identity};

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

void BM_EchoRoundTripThroughTunnel(benchmark::State& state) {
  Bench& b = bench();
  LoopbackClient client;
  if (!client.connect(b.tunnel(state).echo)) return state.SkipWithError("connect");
  client.send(ping);
  client.read_exactly(ping.size());
  std::vector<double> seconds;
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    client.send(ping);
    if (client.read_exactly(ping.size()).size() != ping.size())
      return state.SkipWithError("short echo");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    seconds.push_back(took.count());
  }
  report_median(state, seconds, process_cpu_seconds() - cpu_start);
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
BENCHMARK(BM_EchoRoundTripDirectTls)->Unit(benchmark::kMicrosecond)->UseManualTime();
