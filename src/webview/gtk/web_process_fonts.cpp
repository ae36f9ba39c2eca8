/*
 * Gives the web processes a small fontconfig configuration through an environment variable. An
 * environment that already names a configuration ends the work at once; otherwise the built-in
 * text is compared with the file in the given folder, written if it differs, and the variable is
 * set only once the file is known to hold that text.
 */
#include "webview/gtk/web_process_fonts.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/file_io.hpp"
#include "platform/process.hpp"

namespace omra::webview::gtk {

namespace {

// Each alias puts its preferred face ahead of the requested name: a request for "Consolas" is
// tried as "DejaVu Sans Mono" first, then "Consolas". Strong binding lets that face outrank
// language matching, while "same" keeps the binding the request had. The rendering rules are
// marked ignore_missing, so a system without one of them still loads the rest.
constexpr std::string_view config_text = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<!-- Written by the launcher for its web views on every start; changes are overwritten. -->
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <dir prefix="xdg">fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d/10-hinting-slight.conf</include>
  <include ignore_missing="yes">/etc/fonts/conf.d/10-scale-bitmap-fonts.conf</include>
  <include ignore_missing="yes">/etc/fonts/conf.d/10-yes-antialias.conf</include>
  <include ignore_missing="yes">/etc/fonts/conf.d/11-lcdfilter-default.conf</include>
  <alias binding="strong"><family>Segoe UI</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="strong"><family>ui-monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias binding="strong"><family>Cascadia Mono</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias binding="strong"><family>Menlo</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias binding="strong"><family>Consolas</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias binding="same"><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>Sans</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>system-ui</family><prefer><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>
  <alias binding="same"><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <alias binding="same"><family>emoji</family><prefer><family>Noto Color Emoji</family></prefer></alias>
</fontconfig>
)";

// An empty value counts as unset: with FONTCONFIG_FILE="" and FONTCONFIG_PATH="/etc/fonts" the
// second variable decides, and the result is true.
bool chosen_by_environment() {
  for (const char* name : {"FONTCONFIG_FILE", "FONTCONFIG_PATH"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// True means the file now holds exactly config_text, whether it was found so or just written. A
// failed read counts as a difference and leads to a write.
bool write_if_changed(const std::filesystem::path& path) {
  if (auto present = platform::read_small_file(path, 64 * 1024);
      present && *present == config_text) {
    return true;
  }
  // The error is not examined, because without the folder the write below fails and reports it.
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // A second launcher starting at the same time writes the same text; either rename wins.
  return platform::write_file_atomically(path, config_text).has_value();
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view web_process_fonts_config() { return config_text; }

void configure_web_process_fonts(const std::filesystem::path& folder) {
  if (chosen_by_environment()) return;
  const std::filesystem::path path = folder / "fonts.conf";
  // After a failed write the variable stays unset, so fontconfig falls back to the system's
  // configuration instead of being pointed at a missing or outdated file.
  if (write_if_changed(path)) platform::set_own_environment_variable("FONTCONFIG_FILE", path);
}

}  // namespace omra::webview::gtk
