/*
 * Assembles what the window host starts from, joining the configuration's identity and title with
 * the pages, script hashes and icon embedded in the build.
 */
#include "webview/context.hpp"

#include "webview/content_security_policy.hpp"
#include "webview/embedded_assets.hpp"

namespace omra::webview {

WindowSpec main_window_spec(const Config& config) {
  // The window opens at 960 x 600 and can shrink to 720 x 480; its page must match an embedded
  // path.
  return WindowSpec{.label = "main",
                    .page = "index.html",
                    .title = config.main_window_title(),
                    .width = 960,
                    .height = 600,
                    .min_width = 720,
                    .min_height = 480};
}

Context generate_context(const Config& config) {
  Context context;
  context.product_name = config.product_name;
  context.version = config.version;
  context.identifier = config.app_id;
  context.windows.push_back(main_window_spec(config));
  // The hashes and the assets below come from the same embedded set, so the policy matches the
  // scripts served.
  context.content_security_policy =
      policy_with_script_hashes(base_policy, embedded_script_hash_sources());
  for (const auto& file : embedded_files()) {
    context.assets.push_back(Asset{std::string(file.path), file.bytes()});
  }
  context.window_icon = embedded_window_icon();
  return context;
}

}  // namespace omra::webview
