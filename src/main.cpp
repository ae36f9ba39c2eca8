// The launcher's process entry: the window host on GTK and WebKit with the embedded pages.
#include <expected>
#include <string>

#include "config/config.hpp"
#include "webview/context.hpp"
#include "webview/gtk/gtk_host.hpp"

int main(int, char**) {
  auto host = omra::webview::gtk::make_host(omra::webview::generate_context(omra::build_config()));
  return host->run(
      [](omra::webview::Call call) {
        call.reply(std::unexpected("Command " + call.name + " not found"));
      },
      [](omra::webview::AppHandle&) -> std::expected<void, std::string> { return {}; });
}
