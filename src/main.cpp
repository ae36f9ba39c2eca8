// The launcher's process entry: start-up with the window host on GTK and WebKit and the
// configuration generated from the build settings and the embedded pages.
#include <expected>
#include <string>

#include "app/launcher.hpp"
#include "config/config.hpp"
#include "webview/context.hpp"
#include "webview/gtk/gtk_host.hpp"

int main(int argc, char** argv) {
  const omra::Config& config = omra::build_config();
  return omra::app::run_launcher(argc, argv, config, omra::webview::gtk::host_factory(),
                                 [&config]() -> std::expected<omra::webview::Context, std::string> {
                                   return omra::webview::generate_context(config);
                                 });
}
