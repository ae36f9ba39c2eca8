// Memory of the window host while a second window opens and closes again and again: the
// launcher window shows its embedded page, then a window labelled "chat" is created through
// the host's create-window path (on the embedded launcher page) and closed, CYCLES times.
// The proportional set size of this process and of every web process under it is taken
// once the main page has settled, with the second window open, and after each close. A
// page counts as loaded once it has asked for the profile, the last of its start-up calls
// before it draws the account dialog; commands get minimal answers, so the page shows its
// signed-out state.
//
//   bench_window_memory [CYCLES]        (needs a display: run under xvfb-run)
//
// Web view data goes to a temporary folder, never to the user's.
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../proc_status.hpp"
#include "community/chat_window.hpp"
#include "config/config.hpp"
#include "webview/context.hpp"
#include "webview/gtk/gtk_host.hpp"

namespace {

using omra::bench::process_name;
using omra::bench::process_tree;
using omra::bench::pss_kb;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Sample {
  long total_kb = 0;
  std::string each;  // JSON members "name/pid": kB
};

Sample sample() {
  Sample s;
  for (pid_t pid : process_tree(getpid())) {
    const long kb = pss_kb(pid);
    s.total_kb += kb;
    if (!s.each.empty()) s.each += ',';
    s.each += "\"" + process_name(pid) + "/" + std::to_string(pid) + "\":" + std::to_string(kb);
  }
  return s;
}

// Windows whose page has asked for the profile, by label.
class Loaded {
 public:
  void mark(const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.insert(label);
    changed_.notify_all();
  }
  void forget(const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.erase(label);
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

void print(const char* what, int cycle, const Sample& s) {
  std::printf("{\"at\":\"%s\",\"cycle\":%d,\"pss_kb\":%ld,\"each\":{%s}}\n", what, cycle,
              s.total_kb, s.each.c_str());
  std::fflush(stdout);
}

// Runs on the main loop and waits for it.
template <class F>
void on_main(F fn) {
  std::promise<void> done;
  auto future = done.get_future();
  auto job = [&] {
    fn();
    done.set_value();
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        (*static_cast<decltype(job)*>(data))();
        return G_SOURCE_REMOVE;
      },
      &job);
  future.wait();
}

void close_titled(const std::string& title) {
  on_main([&] {
    GList* list = gtk_window_list_toplevels();
    for (GList* it = list; it != nullptr; it = it->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
      if (t != nullptr && title == t) gtk_widget_destroy(GTK_WIDGET(it->data));
    }
    g_list_free(list);
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 10;
  char folder[] = "/tmp/omra-window-memory-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  setenv("XDG_DATA_HOME", (std::string(folder) + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);

  const omra::Config& config = omra::build_config();
  omra::webview::Context context = omra::webview::generate_context(config);
  omra::webview::WindowSpec second = omra::community::chat_window_spec(config);
  second.page = "index.html";  // any embedded page will do
  auto host = omra::webview::gtk::make_host(std::move(context));

  Loaded loaded;
  std::thread driver;
  const int code = host->run(
      [&loaded](omra::webview::Call call) {
        if (call.name == "check_windows_supported") {
          call.reply(std::string(R"({"supported":true,"version":"bench"})"));
        } else if (call.name == "get_profile") {
          call.reply(std::string("null"));
          loaded.mark(call.window);
        } else {
          call.reply(std::unexpected("Command " + call.name + " not found"));
        }
      },
      [&](omra::webview::AppHandle& app) -> std::expected<void, std::string> {
        driver = std::thread([&app, &config, &loaded, second, cycles] {
          if (!loaded.wait("main", 60s)) std::fprintf(stderr, "the main page never loaded\n");
          std::this_thread::sleep_for(4s);
          print("settled", 0, sample());
          for (int cycle = 1; cycle <= cycles; ++cycle) {
            loaded.forget(second.label);
            if (auto made = app.create_window(second); !made) {
              std::fprintf(stderr, "cannot open the second window: %s\n", made.error().c_str());
              break;
            }
            if (!loaded.wait(second.label, 60s))
              std::fprintf(stderr, "the second page never loaded\n");
            std::this_thread::sleep_for(2s);
            print("open", cycle, sample());
            close_titled(second.title);
            std::this_thread::sleep_for(3s);
            print("closed", cycle, sample());
          }
          close_titled(config.main_window_title());
        });
        return {};
      });
  if (driver.joinable()) driver.join();
  host.reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return code;
}
