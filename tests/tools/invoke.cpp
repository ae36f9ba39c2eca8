// invoke [OPTIONS] COMMAND [ARGS_JSON]
// Runs one command through the launcher's real dispatcher, as a page would call it, with a
// recording application handle that prints to standard error every event as
// "event NAME LABEL PAYLOAD" (LABEL is "*" for an event to every window) and every window
// request as "window create LABEL TITLE WIDTH HEIGHT MIN_WIDTH MIN_HEIGHT URL" or
// "window focus LABEL". Prints the first command's result JSON and a line feed (exit 0) or
// its error text and a line feed (exit 1); usage errors exit 2. Every answer, the first
// included, is also printed to standard error as it arrives: "answer COMMAND ok JSON" or
// "answer COMMAND err TEXT". Logs go to standard error.
//
// --launcher-dir DIR  act as if the executable lay in DIR (the data folder is DIR/omra when
//                     writable)
// --data-dir DIR      use DIR as the data folder itself, without the write probe
// --file-host URL     the file host base URL in place of the build's
// --release-key B64   the release signature key in place of the build's
// --tunnel-ports any  Play's game client tunnel listens on ports the system picks, not on
//                     the fixed ones (for runs beside other tests)
// --linger MS         keep running MS milliseconds after the last answer, printing events
//                     (the game client's log lines and stream events arrive after the
//                     answers); the run then ends by itself, streams and all
// --api-base URL      send the site API requests to URL (scheme, host and port, no path)
// --request-key HEX   sign with this request key; default: the build's key, or the test key
//                     00 01 02 ... 1f when the build carries none ("" signs with none, to see
//                     the refusal)
// --then "MS COMMAND ARGS_JSON"
//                     repeatable: after the previous answer, wait MS milliseconds, then run
//                     COMMAND (ARGS_JSON optional, "{}" when left out) on the same
//                     dispatcher, application handle and subscription slots
//
// The Minecraft flow:
// --launcher-host URL the launcher host in place of the build's: the modpack manifests, the
//                     mirror and the prebaked loader bundles all move with it
// --extra-ca FILE     also trust this authority in both local TLS tunnels for this run

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "app/all_commands.hpp"
#include "config/config.hpp"
#include "l2/l2_tunnel.hpp"
#include "log/logging.hpp"
#include "net/http_client.hpp"
#include "platform/link_opener.hpp"
#include "runtime/runtime.hpp"
#include "support/fake_site.hpp"
#include "support/recording_app_handle.hpp"
#include "text/utf8_path.hpp"
#include "webview/asset_server.hpp"

namespace {

namespace fs = std::filesystem;

// One --then step.
struct FollowUp {
  int delay_ms = 0;
  std::string command;
  std::string args = "{}";
};

std::optional<FollowUp> parse_follow_up(const std::string& text) {
  FollowUp f;
  const auto first = text.find(' ');
  if (first == std::string::npos) return std::nullopt;
  f.delay_ms = std::atoi(text.substr(0, first).c_str());
  std::string rest = text.substr(first + 1);
  const auto second = rest.find(' ');
  f.command = rest.substr(0, second);
  if (second != std::string::npos) f.args = rest.substr(second + 1);
  if (f.command.empty()) return std::nullopt;
  return f;
}

struct Options {
  std::optional<fs::path> data_dir;
  std::optional<fs::path> launcher_dir;
  std::optional<std::string> api_base;
  std::optional<std::string> request_key;
  std::optional<std::string> file_host;
  std::optional<std::string> release_key;
  std::optional<std::string> launcher_host;
  std::optional<std::string> extra_ca;
  bool any_tunnel_ports = false;
  int linger_ms = 0;
  std::string command;
  std::string args = "{}";
  std::vector<FollowUp> then;
};

// Options that take one value; add a row for each new one.
struct ValueOption {
  std::string_view name;
  std::function<void(Options&, std::string)> set;
};

const std::vector<ValueOption>& value_options() {
  static const std::vector<ValueOption> options = {
      // The launcher's own folders are always absolute (they come from its executable's path),
      // and the game is started in a folder of its own, so a relative one is made absolute here.
      {"--data-dir",
       [](Options& o, std::string v) { o.data_dir = fs::absolute(omra::text::path_from_utf8(v)); }},
      {"--launcher-dir",
       [](Options& o, std::string v) {
         o.launcher_dir = fs::absolute(omra::text::path_from_utf8(v));
       }},
      {"--file-host", [](Options& o, std::string v) { o.file_host = std::move(v); }},
      {"--release-key", [](Options& o, std::string v) { o.release_key = std::move(v); }},
      {"--tunnel-ports", [](Options& o, std::string v) { o.any_tunnel_ports = v == "any"; }},
      {"--linger", [](Options& o, std::string v) { o.linger_ms = std::atoi(v.c_str()); }},
      {"--api-base", [](Options& o, std::string v) { o.api_base = std::move(v); }},
      {"--request-key", [](Options& o, std::string v) { o.request_key = std::move(v); }},
      {"--then",
       [](Options& o, std::string v) {
         auto f = parse_follow_up(v);
         // A malformed step keeps its text as the command, which then answers "not found".
         o.then.push_back(f ? std::move(*f) : FollowUp{0, std::move(v), "{}"});
       }},
      {"--launcher-host", [](Options& o, std::string v) { o.launcher_host = std::move(v); }},
      {"--extra-ca", [](Options& o, std::string v) { o.extra_ca = std::move(v); }},
  };
  return options;
}

int usage(std::string_view problem) {
  std::fprintf(stderr, "invoke: %.*s\nusage: invoke", static_cast<int>(problem.size()),
               problem.data());
  for (const auto& o : value_options())
    std::fprintf(stderr, " [%.*s VALUE]", static_cast<int>(o.name.size()), o.name.data());
  std::fprintf(stderr, " COMMAND [ARGS_JSON]\n");
  return 2;
}

std::optional<Options> parse(int argc, char** argv, std::string& problem) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0 && positional.empty()) {
      const ValueOption* found = nullptr;
      for (const auto& opt : value_options())
        if (opt.name == a) found = &opt;
      if (!found) {
        problem = "unknown option " + a;
        return std::nullopt;
      }
      if (i + 1 >= argc) {
        problem = a + " needs a value";
        return std::nullopt;
      }
      found->set(o, argv[++i]);
      continue;
    }
    positional.push_back(a);
  }
  if (positional.empty() || positional.size() > 2) {
    problem = "expected COMMAND and at most one ARGS_JSON";
    return std::nullopt;
  }
  o.command = positional[0];
  if (positional.size() == 2) o.args = positional[1];
  return o;
}

// Prints the window requests as they are made, then records them as the fake does.
class PrintingAppHandle : public omra::test::RecordingAppHandle {
 public:
  PrintingAppHandle() : RecordingAppHandle({"main"}) {}

  std::expected<void, std::string> create_window(const omra::shell::WindowSpec& spec) override {
    std::fprintf(stderr, "window create %s %s %d %d %d %d %s\n", spec.label.c_str(),
                 spec.title.c_str(), spec.width, spec.height, spec.min_width, spec.min_height,
                 omra::webview::page_url(spec.page).c_str());
    return RecordingAppHandle::create_window(spec);
  }
  std::expected<void, std::string> set_focus(const std::string& label) override {
    std::fprintf(stderr, "window focus %s\n", label.c_str());
    return RecordingAppHandle::set_focus(label);
  }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes as on Linux: no CR in front of every line end.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::setlocale(LC_ALL, "C.UTF-8");
  omra::net::global_init();
  std::string problem;
  auto options = parse(argc, argv, problem);
  if (!options) return usage(problem);
  auto args = omra::json::parse_value(options->args);
  if (!args) return usage("ARGS_JSON: " + args.error().message);

  (void)omra::log::install_logging(omra::log::LogStream::standard_error);

  omra::shell::FolderSources sources;
  if (options->launcher_dir) {
    sources.executable_path = [exe = *options->launcher_dir /
                                     "omra-launcher"]() -> std::expected<fs::path, std::string> {
      return exe;
    };
  }
  sources.data_root = options->data_dir;
  omra::shell::Folders folders(sources);

  omra::Config config = omra::build_config();
  if (options->api_base) config.api_base_url = *options->api_base;
  if (options->request_key)
    config.request_key_hex = *options->request_key;
  else if (config.request_key_hex.empty())
    config.request_key_hex = omra::test::test_request_key_hex;
  if (options->file_host) config.file_host_base_url = *options->file_host;
  if (options->release_key) config.release_pubkey_b64 = *options->release_key;
  if (options->launcher_host) config.launcher_host_url = *options->launcher_host;
  // The commands' tunnels read the trusted authorities from the commands' settings.
  if (options->extra_ca) config.extra_ca_file = *options->extra_ca;
  omra::runtime::Runtime rt;
  omra::shell::CommandTable table;
  omra::shell::CommandDeps deps{config, folders, rt, omra::platform::desktop_link_opener()};
  std::unique_ptr<omra::l2::L2Tunnel> tunnel;
  omra::app::FeatureOptions features;
  if (options->any_tunnel_ports) {
    auto tunnel_options = omra::l2::l2_tunnel_options(config);
    for (auto& row : tunnel_options.ports) row.local_port = 0;
    tunnel = std::make_unique<omra::l2::L2Tunnel>(std::move(tunnel_options));
    features.l2.start_tunnel = [&tunnel] { return tunnel->start(); };
  }
  omra::app::register_all_commands(table, deps, std::move(features));

  PrintingAppHandle app;
  app.on_event([](const omra::test::RecordedEvent& e) {
    const std::string target = e.target.empty() ? "*" : e.target;
    std::fprintf(stderr, "event %s %s %s\n", e.name.c_str(), target.c_str(), e.payload.c_str());
  });

  std::optional<omra::shell::Reply> first;
  auto run = [&](const std::string& command, const omra::json::Value& call_args) {
    std::promise<omra::shell::Reply> answer;
    table.handle(omra::shell::Call{command, call_args, "main",
                                   [&](omra::shell::Reply r) { answer.set_value(std::move(r)); }},
                 app, rt.tasks());
    omra::shell::Reply reply = answer.get_future().get();
    if (reply)
      std::fprintf(stderr, "answer %s ok %s\n", command.c_str(), reply->c_str());
    else
      std::fprintf(stderr, "answer %s err %s\n", command.c_str(), reply.error().c_str());
    if (!first) first = reply;
  };
  run(options->command, *args);
  for (const auto& step : options->then) {
    if (step.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.delay_ms));
    auto step_args = omra::json::parse_value(step.args);
    if (!step_args) {
      std::fprintf(stderr, "answer %s err ARGS_JSON: %s\n", step.command.c_str(),
                   step_args.error().message.c_str());
      continue;
    }
    run(step.command, *step_args);
  }
  if (options->linger_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(options->linger_ms));
  // Open streams are aborted and joined here, so the run ends by itself.
  rt.shutdown(std::chrono::seconds(5));
  if (*first) {
    std::printf("%s\n", (*first)->c_str());
    return 0;
  }
  std::printf("%s\n", first->error().c_str());
  return 1;
}
