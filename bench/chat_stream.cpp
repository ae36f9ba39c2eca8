// The chat streams on loopback: 100,000 small chat events parsed and delivered to the
// application handle (goal: at least 200,000 events/s), one stream at 4 MiB/s (goal: under 5 %
// of one core, the process's CPU time without the server thread's), how long an abort takes
// to end a quiet stream (goal: well under 50 ms), and the memory the task takes from answers
// that never end (an endless line, an endless refusal), twenty connections each, against the
// bounds it reads them within. The payload of each event on its own: the check in place
// against reading it into a value and writing it again.
#include "community/chat_stream.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "community/event_json.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using omra::community::CommunityEnv;
using omra::community::StreamKind;
using omra::community::StreamSpec;

// Adds the two parts of the clock's reading into seconds. With the thread clock it reads the
// calling thread alone, so both readings of a difference have to be taken on the same thread; the
// process clock covers every thread, the loopback server's included.
double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One connection on 127.0.0.1: reads the request head, writes the answer head, then hands the
// socket to `serve`, then closes.
class LoopbackStreamServer {
 public:
  explicit LoopbackStreamServer(std::function<void(int fd)> serve, int status = 200)
      : serve_(std::move(serve)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname below reads it back
    // for base_url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the listener and port_ are set, because the thread uses listen_ at once
    // and a caller may ask for base_url() as soon as the constructor returns.
    thread_ = std::thread([this, status] {
      int fd = ::accept(listen_, nullptr, nullptr);
      // Reached when the destructor shuts the listener down before a client has come.
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      // The head may arrive in several pieces, so they are gathered until the blank line that ends
      // it.
      while (request.find("\r\n\r\n") == std::string::npos) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      write_all(fd, "HTTP/1.1 " + std::to_string(status) +
                        " X\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
      // Read on this thread around `serve_` alone, so server_cpu() holds the cost of producing the
      // stream without the head exchange or the drain below.
      const double before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
      serve_(fd);
      server_cpu_ = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - before;
      ::shutdown(fd, SHUT_WR);
      // Reads until the client closes its end. Closing a socket with unread input can reset the
      // connection and cost the client the tail of the answer.
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      ::close(fd);
    });
  }
  ~LoopbackStreamServer() {
    ::shutdown(listen_, SHUT_RDWR);
    // A benchmark may have called join() already, and joining twice would throw. The listener is
    // closed only after this, so its descriptor cannot be reused while the thread still works with
    // it.
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }

  // Sends the whole of `bytes`, looping because one send may take only a part. MSG_NOSIGNAL turns
  // a vanished client into an error return instead of a SIGPIPE that would end the process; the
  // false result is what stops the endless senders below.
  static bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Zero until `serve_` has returned, so call join() first to get the final figure.
  double server_cpu() const { return server_cpu_; }
  void join() { thread_.join(); }

 private:
  std::function<void(int)> serve_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<double> server_cpu_{0};
};

// Stands in for the application handle: it keeps no payloads, only counts, so the sink adds next
// to nothing to the measured cost. Both members are atomic because a benchmark may read them while
// the stream runs on another thread.
class CountingSink : public omra::shell::EventSink {
 public:
  void emit_all(const std::string&, const std::string&) override {}
  void emit_to(const std::string&, const std::string& event, const std::string&) override {
    // A status event only marks the stream as connected and is left out of the count, so `events`
    // holds the delivered chat events alone.
    if (event == "chat-status")
      connected = true;
    else
      events.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<std::size_t> events{0};
  std::atomic<bool> connected{false};
};

// The result keeps a pointer to `client`, which therefore has to outlive it. The server is only
// asked for its address.
CommunityEnv env_for(const LoopbackStreamServer& server, const omra::net::Client& client) {
  CommunityEnv env;
  env.config = omra::build_config();
  env.config.api_base_url = server.base_url();
  env.clock = [] { return std::int64_t{1700000000}; };
  env.stream_http = &client;
  return env;
}

// Ends the task after its first attempt.
omra::community::StreamTiming one_attempt() {
  auto t = omra::community::standard_stream_timing();
  t.sleep = [](std::chrono::milliseconds, const omra::runtime::AbortFlag&) { return true; };
  return t;
}

// One server-sent event: a data line and the empty line that ends it. For id 7 it is 50 bytes: 6
// of "data: ", 42 of JSON and 2 line feeds.
std::string chat_event(std::size_t id) {
  return "data: {\"char\":\"Hero\",\"id\":" + std::to_string(id) + ",\"msg\":\"hello there\"}\n\n";
}

void BM_ChatEvents(benchmark::State& state) {
  constexpr std::size_t event_count = 100000;
  std::string body;
  // Built once before the timed loop, so that making the text is not measured.
  for (std::size_t i = 0; i < event_count; ++i) body += chat_event(i);
  double seconds = 0;
  std::size_t delivered = 0;
  for (auto _ : state) {
    LoopbackStreamServer server([&](int fd) { LoopbackStreamServer::write_all(fd, body); });
    omra::net::Client client({});
    CountingSink sink;
    omra::runtime::AbortFlag flag;
    // The clock starts with the server already listening and covers connecting, reading, parsing
    // and delivery until run_stream returns; tearing the server down falls outside.
    const auto start = std::chrono::steady_clock::now();
    omra::community::run_stream(env_for(server, client), sink,
                                StreamSpec{StreamKind::server_chat, 1, {}, std::nullopt},
                                one_attempt(), flag);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    delivered = sink.events;
    state.SetIterationTime(seconds);
  }
  state.counters["events"] = static_cast<double>(delivered);
  // Both values come from the last iteration. 100,000 events in 0.25 s would show as 400,000 per
  // second.
  state.counters["events_per_s"] = static_cast<double>(delivered) / seconds;
  state.counters["goal_events_per_s"] = 200000;
}
BENCHMARK(BM_ChatEvents)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Stream4MiBPerSecond(benchmark::State& state) {
  constexpr std::size_t rate = 4 * 1024 * 1024;
  constexpr int run_seconds = 3;
  constexpr auto tick = 10ms;
  std::string slice;
  // Whole events up to at least a hundredth of the rate, 4,194,304 / 100 = 41,943 bytes, so a
  // slice runs over by less than one event. One slice per 10 ms tick gives the 4 MiB/s.
  for (std::size_t i = 0; slice.size() < rate / 100; ++i) slice += chat_event(i);
  double percent = 0;
  for (auto _ : state) {
    LoopbackStreamServer server([&](int fd) {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < run_seconds * 100; ++i) {
        if (!LoopbackStreamServer::write_all(fd, slice)) return;
        // The deadline moves by a fixed tick from the previous deadline, not from now, so a late
        // wake-up or slow write is caught up instead of lowering the rate.
        next += tick;
        std::this_thread::sleep_until(next);
      }
    });
    omra::net::Client client({});
    CountingSink sink;
    omra::runtime::AbortFlag flag;
    const double cpu_before = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = std::chrono::steady_clock::now();
    omra::community::run_stream(env_for(server, client), sink,
                                StreamSpec{StreamKind::server_chat, 1, {}, std::nullopt},
                                one_attempt(), flag);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The server thread stores its CPU time only when `serve_` ends, so it has to be joined before
    // that time is subtracted from the process's.
    server.join();
    const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_before - server.server_cpu();
    // For example, 0.06 s of CPU over 3 s of wall time is 2 percent.
    percent = 100.0 * cpu / wall;
    state.SetIterationTime(wall);
    // The rate actually reached, from the 300 slices sent and the measured wall time.
    state.counters["mib_per_s"] =
        static_cast<double>(slice.size()) * run_seconds * 100 / wall / (1024.0 * 1024.0);
  }
  state.counters["cpu_percent_of_core"] = percent;
  state.counters["goal_cpu_percent"] = 5;
}
BENCHMARK(BM_Stream4MiBPerSecond)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AbortQuietStream(benchmark::State& state) {
  double worst_ms = 0, closed_ms = 0;
  omra::runtime::Runtime rt;
  for (auto _ : state) {
    // Written by the server thread and read here only after server.join(), which orders the two
    // accesses.
    std::chrono::steady_clock::time_point closed;
    LoopbackStreamServer server([&](int fd) {
      // Sends nothing; returns when the client has closed the connection.
      char byte = 0;
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
      closed = std::chrono::steady_clock::now();
    });
    omra::net::Client client({});
    CountingSink sink;
    CommunityEnv env = env_for(server, client);
    // The closure holds `env` and `sink` by reference, so the task must be waited for before the
    // iteration's locals go away.
    auto task = rt.spawn_long("quiet", [&](const omra::runtime::AbortFlag& flag) {
      omra::community::run_stream(env, sink,
                                  StreamSpec{StreamKind::server_chat, 1, {}, std::nullopt},
                                  omra::community::standard_stream_timing(), flag);
    });
    while (!sink.connected) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);  // quiet: the transfer now waits in its poll
    const auto start = std::chrono::steady_clock::now();
    task.abort();
    task.wait();
    const auto ended = std::chrono::steady_clock::now();
    server.join();
    const double ms = std::chrono::duration<double, std::milli>(ended - start).count();
    worst_ms = std::max(worst_ms, ms);
    // The steady clock is shared by all threads, so the server's time point can be set against
    // `start`.
    closed_ms =
        std::max(closed_ms, std::chrono::duration<double, std::milli>(closed - start).count());
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_abort_ms"] = worst_ms;
  state.counters["worst_server_sees_close_ms"] = closed_ms;
  state.counters["goal_ms"] = 50;
}
BENCHMARK(BM_AbortQuietStream)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// The second field of statm is the resident set in pages. With 4096-byte pages, 1000 pages give
// 4000 KiB.
long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Twenty connections, each answered without end; the growth of the resident set above its
// level before the first, at its peak. The bounds: 1 MiB for a line of the stream, 64 KiB for
// the body of a refused answer.
void endless_answers(benchmark::State& state, int status) {
  // Holds no line feed, so however often it is sent the line never ends.
  const std::string piece(256 * 1024, 'y');
  long peak_growth = 0;
  for (auto _ : state) {
    const long before = resident_kib();
    // Starts at the level before the first connection, so the growth is never negative. Only the
    // watcher writes it, which makes its separate load and store sound.
    std::atomic<long> peak{before};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done) {
        peak = std::max(peak.load(), resident_kib());
        std::this_thread::sleep_for(2ms);
      }
    });
    for (int i = 0; i < 20; ++i) {
      LoopbackStreamServer server(
          [&](int fd) {
            // Ends only when a send fails, so it is the reader giving up that finishes each
            // connection.
            while (LoopbackStreamServer::write_all(fd, piece)) {
            }
          },
          status);
      omra::net::Client client({});
      CountingSink sink;
      omra::runtime::AbortFlag flag;
      omra::community::run_stream(env_for(server, client), sink,
                                  StreamSpec{StreamKind::server_chat, 1, {}, std::nullopt},
                                  one_attempt(), flag);
    }
    // The watcher is stopped and joined before the peak is read, so no sample can still change it.
    done = true;
    watcher.join();
    peak_growth = std::max(peak_growth, peak.load() - before);
  }
  state.counters["peak_growth_kib"] = static_cast<double>(peak_growth);
  state.counters["bound_kib"] = status == 200 ? 1024 : 64;
}
void BM_EndlessLine(benchmark::State& state) { endless_answers(state, 200); }
void BM_EndlessRefusal(benchmark::State& state) { endless_answers(state, 500); }
BENCHMARK(BM_EndlessLine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EndlessRefusal)->Iterations(1)->Unit(benchmark::kMillisecond);

std::vector<std::string> event_texts() {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 10000; ++i) {
    std::string e = chat_event(i);
    texts.push_back(e.substr(6, e.size() - 8));  // without "data: " and the two line feeds
  }
  return texts;
}

void BM_EventPayloadCheckedInPlace(benchmark::State& state) {
  const auto texts = event_texts();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto payload = omra::community::event_payload(t);
      // Keeps the compiler from dropping a result nobody uses.
      benchmark::DoNotOptimize(payload);
      bytes += t.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EventPayloadCheckedInPlace);

// The anchor: every event read into a value and written again.
void BM_EventPayloadParsedAndWritten(benchmark::State& state) {
  const auto texts = event_texts();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto value = omra::json::from_json<omra::json::Value>(t);
      std::string payload = omra::json::to_json(*value);
      benchmark::DoNotOptimize(payload);
      // Counts the bytes read, not those written, so both payload benchmarks report throughput
      // over the same input.
      bytes += t.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EventPayloadParsedAndWritten);

}  // namespace
