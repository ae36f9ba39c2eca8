// A chat stream that sends as fast as the loopback allows, into the real chat window: the
// launcher window and the chat window (its embedded page) are open, one server-chat stream
// task reads a loopback server that writes chat events without pause for SECONDS, and every
// 250 ms the benchmark takes the proportional set size of this process and of every web
// process under it, and the time the main loop needs to answer one window query (what a
// click waits for). The anchor is the same two figures with the stream quiet, taken first.
//
//   bench_chat_flood [SECONDS]        (needs a display: run under xvfb-run)
//
// Each sample is one JSON line; the last line sums up. Web view data goes to a temporary
// folder, never to the user's.
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "../proc_status.hpp"
#include "community/chat_stream.hpp"
#include "community/chat_window.hpp"
#include "config/config.hpp"
#include "net/http_client.hpp"
#include "webview/context.hpp"
#include "webview/gtk/gtk_host.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

long total_pss_kb() {
  long kb = 0;
  for (pid_t pid : omra::bench::process_tree(getpid())) kb += omra::bench::pss_kb(pid);
  return kb;
}

// Pages that have made their first call, by window label.
class Loaded {
 public:
  void mark(const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.insert(label);
    changed_.notify_all();
  }
  bool wait(const std::string& label, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return labels_.contains(label); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> labels_;
};

// Accepts one connection, answers 200 with an event stream and writes chat events until
// `stop` or until the reader goes away.
class FloodServer {
 public:
  FloodServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FloodServer() {
    stop = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::atomic<bool> flooding{false};
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> events{0};

 private:
  static bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve() {
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      auto n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    write_all(fd,
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    std::uint64_t id = 0;
    while (!stop) {
      if (!flooding) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      std::string batch;
      for (int i = 0; i < 64; ++i)
        batch += R"(data: {"char":"Flood","id":)" + std::to_string(++id) +
                 R"(,"msg":"as fast as the loopback allows"})" + "\n\n";
      if (!write_all(fd, batch)) break;
      events = id;
    }
    ::close(fd);
  }

  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// The main loop's answer time to one window query, in milliseconds.
double main_loop_ms(omra::webview::AppHandle& app) {
  const auto start = std::chrono::steady_clock::now();
  (void)app.window_exists("chat");
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

struct Phase {
  long first_kb = 0, peak_kb = 0, last_kb = 0;
  double worst_ms = 0;
};

Phase watch(omra::webview::AppHandle& app, const char* name, std::chrono::seconds length,
            const FloodServer& server) {
  Phase phase;
  const auto end = std::chrono::steady_clock::now() + length;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    const double ms = main_loop_ms(app);
    const long kb = total_pss_kb();
    if (phase.first_kb == 0) phase.first_kb = kb;
    phase.peak_kb = std::max(phase.peak_kb, kb);
    phase.last_kb = kb;
    phase.worst_ms = std::max(phase.worst_ms, ms);
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"at\":\"%s\",\"t\":%.2f,\"pss_kb\":%ld,\"main_loop_ms\":%.2f,\"events\":%llu}\n",
                name, t, kb, ms, static_cast<unsigned long long>(server.events.load()));
    std::fflush(stdout);
    std::this_thread::sleep_for(250ms);
  }
  return phase;
}

void close_all_windows() {
  g_idle_add(
      [](gpointer) -> gboolean {
        GList* list = gtk_window_list_toplevels();
        for (GList* it = list; it != nullptr; it = it->next)
          gtk_widget_destroy(GTK_WIDGET(it->data));
        g_list_free(list);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  char folder[] = "/tmp/omra-chat-flood-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);

  FloodServer server;
  omra::Config config = omra::build_config();
  omra::webview::Context context = omra::webview::generate_context(config);
  auto host = omra::webview::gtk::make_host(std::move(context));
  omra::net::Client client({});
  omra::community::CommunityEnv env;
  env.config = config;
  env.config.api_base_url = server.base_url();
  env.clock = [] { return std::int64_t{1700000000}; };
  env.stream_http = &client;

  Loaded loaded;
  std::thread driver;
  const int code = host->run(
      [&loaded](omra::webview::Call call) {
        // Minimal answers: the pages draw their empty states and the chat page subscribes.
        if (call.name == "check_windows_supported")
          call.reply(std::string(R"({"supported":true,"version":"bench"})"));
        else if (call.name == "l2_chat_chars")
          call.reply(std::string(R"({"chars":["Hero"]})"));
        else if (call.name == "l2_players")
          call.reply(std::string(R"({"players":[]})"));
        else
          call.reply(std::string("null"));
        if (call.name == "get_profile" || call.name == "l2_chat_subscribe")
          loaded.mark(call.window);
      },
      [&](omra::webview::AppHandle& app) -> std::expected<void, std::string> {
        driver = std::thread([&, seconds] {
          if (!loaded.wait("main", 60s)) std::fprintf(stderr, "the main page never loaded\n");
          if (auto made = app.create_window(omra::community::chat_window_spec(config)); !made)
            std::fprintf(stderr, "cannot open the chat window: %s\n", made.error().c_str());
          if (!loaded.wait("chat", 60s)) std::fprintf(stderr, "the chat page never loaded\n");
          omra::runtime::AbortFlag abort;
          std::thread stream([&] {
            omra::community::run_stream(
                env, app,
                omra::community::StreamSpec{omra::community::StreamKind::server_chat, 1, {}, {}},
                omra::community::standard_stream_timing(), abort);
          });
          std::this_thread::sleep_for(3s);
          const Phase quiet = watch(app, "quiet", 5s, server);
          server.flooding = true;
          const Phase flood = watch(app, "flood", std::chrono::seconds(seconds), server);
          server.flooding = false;
          abort.abort();
          stream.join();
          std::printf(
              "{\"at\":\"summary\",\"events\":%llu,\"quiet_pss_kb\":%ld,\"quiet_worst_ms\":%.2f,"
              "\"flood_first_pss_kb\":%ld,\"flood_peak_pss_kb\":%ld,\"flood_last_pss_kb\":%ld,"
              "\"flood_worst_main_loop_ms\":%.2f}\n",
              static_cast<unsigned long long>(server.events.load()), quiet.peak_kb, quiet.worst_ms,
              flood.first_kb, flood.peak_kb, flood.last_kb, flood.worst_ms);
          std::fflush(stdout);
          close_all_windows();
        });
        return {};
      });
  if (driver.joinable()) driver.join();
  host.reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return code;
}
