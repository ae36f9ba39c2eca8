#include "app/launcher.hpp"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/all_commands.hpp"
#include "app/setup_hook.hpp"
#include "log/logging.hpp"
#include "net/http_client.hpp"
#include "platform/link_opener.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_table.hpp"
#include "updater/swap_recovery.hpp"

namespace omra::app {

namespace {

constexpr std::size_t context_stack_size = 8u << 20;
// How long running tasks get to end after the last window has closed.
constexpr auto shutdown_grace = std::chrono::seconds(3);

struct ContextJob {
  const ContextMaker* make;
  std::optional<std::expected<webview::Context, std::string>> result;
};

void* run_context_job(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->result = (*job->make)();
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown error"));
  }
  return nullptr;
}

int fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  return exit_code_fatal;
}

}  // namespace

std::expected<webview::Context, ContextError> make_context_on_large_stack(
    const ContextMaker& make_context) {
  ContextJob job{&make_context, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool created = pthread_attr_init(&attr) == 0;
  if (created) {
    created = pthread_attr_setstacksize(&attr, context_stack_size) == 0 &&
              pthread_create(&thread, &attr, run_context_job, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!created)
    return std::unexpected(ContextError{true, "unable to create thread with 8MiB stack"});
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(ContextError{false, "no configuration was built"});
  if (!*job.result) return std::unexpected(ContextError{false, job.result->error()});
  return std::move(**job.result);
}

int run_launcher(int argc, char** argv, const Config& config, webview::HostFactory make_host,
                 ContextMaker make_context, LauncherOptions options) {
  (void)argc;
  (void)argv;
  // Before any thread exists: the archive reader needs a UTF-8 locale for entry names, and
  // curl's global set-up is not thread-safe on every build.
  std::setlocale(LC_ALL, "C.UTF-8");
  net::global_init();

  if (auto logging = log::install_logging(); !logging) return fatal(logging.error());

  bool go_on = options.guard ? single_instance_guard(config.main_window_title(), *options.guard)
                             : single_instance_guard(config);
  if (!go_on) return 0;

  auto context = make_context_on_large_stack(make_context);
  if (!context) {
    if (context.error().thread_failed) return fatal(context.error().message);
    std::fprintf(stderr, "generated configuration failed during creation: %s\n",
                 context.error().message.c_str());
    std::fflush(stderr);
    return exit_code_context_failed;
  }

  shell::Folders folders = options.folders ? *options.folders : shell::Folders();
  // Before anything reads or writes there: a launcher ended in the middle of an update or a
  // write left its folder for this start to put right.
  if (auto exe = folders.launcher_exe()) updater::recover_launcher_folder(*exe);
  shell::CommandTable table;
  runtime::Runtime rt;
  shell::CommandDeps deps{config, folders, rt, platform::desktop_link_opener()};
  register_all_commands(table, deps);
  // Shutdown hooks run in reverse order, so this runs first: the bodies' transfers end before
  // the features' own services stop.
  rt.on_shutdown([&table] { table.abort_running(); });

  std::unique_ptr<webview::Host> host;
  try {
    host = make_host(std::move(*context), rt.blocking());
  } catch (const std::exception& e) {
    return fatal(std::string("error while running the application: ") + e.what());
  }
  if (!host)
    return fatal("error while running the application: the window host could not be built");
  if (auto failure = host->start_failure())
    return fatal("error while running the application: " + *failure);

  webview::Host& app = *host;
  int code = host->run(
      [&table, &app, &rt](shell::Call call) { table.handle(std::move(call), app, rt.tasks()); },
      [&folders](shell::AppHandle& handle) { return setup_hook(handle, folders); });

  // Tasks may still send events through the host: it stays alive until they have ended. When
  // some do not end in time, the process ends under them, as it would with the host gone.
  if (!rt.shutdown(shutdown_grace)) {
    log::root_logger().warn("tasks still running at exit; ending the process");
    spdlog::shutdown();
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace omra::app
