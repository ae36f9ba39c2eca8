// The fontconfig set-up of the web processes. The pages name faces of the target system
// ("Segoe UI", and "ui-monospace", "Cascadia Mono", "Menlo", "Consolas" for code), none of
// which a Linux desktop has; fontconfig then looks each name up in turn, and the web engine's
// matcher walks for every lookup the system configuration's long lists of fallback families
// for other scripts, some thousands of matches before the first frame. The web processes get
// a configuration of their own instead: the system's font folders and caches and its
// rendering rules, those names mapped onto installed faces, and no fallback lists; a
// character that no named face has still finds a face that covers it.
#pragma once

#include <filesystem>
#include <string_view>

namespace omra::webview::gtk {

// The configuration's text.
std::string_view web_process_fonts_config();

// Points FONTCONFIG_FILE at "fonts.conf" in `folder`, first written there when it is missing
// or differs. The web processes inherit the variable: call it before the first one starts.
// The programs the launcher starts (the browser for a link, the game, Java) do not: it is
// set as the launcher's own variable, which they are started without.
// An environment that chooses a configuration itself (FONTCONFIG_FILE or FONTCONFIG_PATH) is
// left alone, and so is the environment when the file cannot be written. The file is a
// cache that is compared on every start, so it is written without a sync.
void configure_web_process_fonts(const std::filesystem::path& folder);

}  // namespace omra::webview::gtk
