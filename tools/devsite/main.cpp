// omra-devsite: the local site a demo build of the launcher talks to.
//
//   omra-devsite serve --data DATA_DIR [--ready-file FILE]
//   omra-devsite publish --data DATA_DIR --version V
//   omra-devsite keys
//
// `serve` answers on the loopback ports of the build's settings until SIGTERM or SIGINT and
// writes FILE once every port listens. `publish` adds a release of the launcher to the
// release list (a running site serves it from then on): for another version than this
// build's, a launcher built with that version, so that it reports it once installed. `keys` makes
// the demo keys when they are missing and prints the CMake settings that configure a demo build
// with them.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/config.hpp"
#include "demo_keys.hpp"
#include "devsite.hpp"
#include "log/logging.hpp"
#include "platform/file_io.hpp"
#include "release_build.hpp"
#include "site/demo_content.hpp"

namespace {

namespace fs = std::filesystem;
using omra::devsite::DemoKeys;

int usage() {
  std::fputs(
      "usage: omra-devsite serve --data DATA_DIR [--ready-file FILE]\n"
      "       omra-devsite publish --data DATA_DIR --version V\n"
      "       omra-devsite keys\n",
      stderr);
  return 2;
}

struct Arguments {
  std::string command;
  std::optional<fs::path> data;
  std::optional<fs::path> ready_file;
  std::optional<std::string> version;
  std::vector<std::string> unknown;
};

Arguments parse(int argc, char** argv) {
  Arguments a;
  if (argc > 1) a.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--data") {
      if (auto v = value())
        a.data = *v;
      else
        a.unknown.emplace_back(arg);
    } else if (arg == "--version") {
      if (auto v = value())
        a.version = *v;
      else
        a.unknown.emplace_back(arg);
    } else if (arg == "--ready-file") {
      if (auto v = value())
        a.ready_file = *v;
      else
        a.unknown.emplace_back(arg);
    } else {
      a.unknown.emplace_back(arg);
    }
  }
  return a;
}

std::optional<DemoKeys> keys_or_report() {
  auto keys = omra::devsite::load_or_make_demo_keys(OMRA_DEVSITE_KEYS_DIR);
  if (!keys) {
    std::fprintf(stderr, "omra-devsite: demo keys: %s\n", keys.error().c_str());
    return std::nullopt;
  }
  return *keys;
}

int run_keys() {
  auto keys = keys_or_report();
  if (!keys) return 1;
  std::printf("-DOMRA_REQUEST_KEY_HEX=%s\n-DOMRA_RELEASE_PUBKEY_B64=%s\n-DOMRA_EXTRA_CA_FILE=%s\n",
              keys->request_key_hex.c_str(), keys->release_public_b64.c_str(),
              keys->ca_file.c_str());
  return 0;
}

// The launcher of this build reports this build's version; any other version is this tree's
// release build, whose folder stays locked while the launcher is published.
std::expected<omra::devsite::ReleaseLauncher, std::string> launcher_of_version(
    const std::string& version) {
  if (version == omra::build_config().version)
    return omra::devsite::ReleaseLauncher{OMRA_DEVSITE_LAUNCHER, {}};
  const char* jobs = std::getenv("OMRA_BUILD_JOBS");
  return omra::devsite::build_release_launcher(
      omra::devsite::ReleaseTree{OMRA_DEVSITE_CMAKE, OMRA_DEVSITE_BUILD_DIR,
                                 OMRA_DEVSITE_RELEASE_DIR, jobs != nullptr ? jobs : ""},
      version);
}

int run_publish(const Arguments& args) {
  if (!args.data || !args.version) return usage();
  if (auto checked = omra::site::check_release_version(*args.version); !checked) {
    std::fprintf(stderr, "omra-devsite: publish: %s\n", checked.error().c_str());
    return 1;
  }
  auto keys = keys_or_report();
  if (!keys) return 1;
  auto launcher = launcher_of_version(*args.version);
  if (!launcher) {
    std::fprintf(stderr, "omra-devsite: publish: %s\n", launcher.error().c_str());
    return 1;
  }
  if (auto published = omra::site::publish_release(*args.data, *args.version, launcher->file,
                                                   keys->release_seed);
      !published) {
    std::fprintf(stderr, "omra-devsite: publish: %s\n", published.error().c_str());
    return 1;
  }
  std::printf("published %s\n", args.version->c_str());
  return 0;
}

int run_serve(const Arguments& args) {
  if (!args.data) return usage();
  auto keys = keys_or_report();
  if (!keys) return 1;
  // A fresh data folder starts with the running build's own release, so the update check
  // finds a list and no newer version until one is published.
  if (!omra::platform::file_exists(*args.data / "releases.json") &&
      omra::platform::file_exists(OMRA_DEVSITE_LAUNCHER)) {
    std::error_code ec;
    fs::create_directories(*args.data, ec);
    if (auto published = omra::site::publish_release(*args.data, omra::build_config().version,
                                                     OMRA_DEVSITE_LAUNCHER, keys->release_seed);
        !published)
      std::fprintf(stderr, "omra-devsite: first release: %s\n", published.error().c_str());
  }

  // Blocked before any thread starts, so every thread inherits the mask and the signals wait
  // for `sigwait` below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto site = omra::devsite::DevSite::start(
      *keys, *args.data,
      omra::devsite::DemoClientFiles{OMRA_DEVSITE_CLIENT_STAGE, OMRA_DEVSITE_CLIENT_BUNDLE});
  if (!site) {
    std::fprintf(stderr, "omra-devsite: %s\n", site.error().c_str());
    return 1;
  }
  if (args.ready_file) {
    // Only a signal to whoever waits for it: replaced by a rename, so a reader never sees it
    // half written, but not synced, which would cost the start more than everything else.
    const fs::path temp = omra::platform::temporary_name_beside(*args.ready_file);
    std::error_code ec;
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << "ready\n";
      if (!out) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) fs::rename(temp, *args.ready_file, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      std::fprintf(stderr, "omra-devsite: %s: %s\n", args.ready_file->c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  for (;;) {
    int received = 0;
    if (sigwait(&stop_signals, &received) != 0) continue;
    if (received == SIGTERM || received == SIGINT) break;
  }
  (*site)->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto installed = omra::log::install_logging(omra::log::LogStream::standard_error);
      !installed) {
    std::fprintf(stderr, "omra-devsite: %s\n", installed.error().c_str());
  }
  Arguments args = parse(argc, argv);
  if (!args.unknown.empty()) {
    std::fprintf(stderr, "omra-devsite: unknown argument %s\n", args.unknown.front().c_str());
    return usage();
  }
  if (args.command == "serve") return run_serve(args);
  if (args.command == "publish") return run_publish(args);
  if (args.command == "keys") return run_keys();
  if (!args.command.empty() && args.command != "--help")
    std::fprintf(stderr, "Command %s not found\n", args.command.c_str());
  return usage();
}
