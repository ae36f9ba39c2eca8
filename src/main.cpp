// The launcher's process entry: start-up with the window host on GTK and WebKit and the
// configuration generated from the build settings and the embedded pages.
#include <cstdio>
#include <expected>
#include <span>
#include <string>

#include "app/launcher.hpp"
#include "config/config.hpp"
#include "webview/context.hpp"
#include "webview/gtk/gtk_host.hpp"

int main(int argc, char** argv) {
  const auto automation = omra::webview::gtk::automation_requested(
      std::span<const char* const>(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0));
  if (!automation) {
    std::fprintf(stderr, "%s\n", automation.error().c_str());
    return 2;
  }
  omra::webview::gtk::HostOptions host_options;
  host_options.automation = *automation;

  const omra::Config& config = omra::build_config();
  return omra::app::run_launcher(argc, argv, config,
                                 omra::webview::gtk::host_factory(std::move(host_options)),
                                 [&config]() -> std::expected<omra::webview::Context, std::string> {
                                   return omra::webview::generate_context(config);
                                 });
}
