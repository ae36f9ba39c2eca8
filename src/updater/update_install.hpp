// The update install: fetch the release list again and trust only that answer, check the
// download URL, the launcher folder and the signature text, download the new launcher with
// progress, verify the release signature over its digest, write it next to the running
// executable as `pending-launcher.exe`, start the swap script and end the process.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "formats/update_manifest.hpp"
#include "shell/app_handle.hpp"
#include "updater/swap_runner.hpp"
#include "updater/update_error.hpp"
#include "updater/update_limits.hpp"

namespace omra::updater {

inline constexpr std::string_view pending_launcher_name = "pending-launcher.exe";
inline constexpr std::string_view write_probe_name = ".quill-write-probe";

using ExecutablePath = std::function<std::expected<std::filesystem::path, std::string>()>;
using ExitProcess = std::function<void(int code)>;

struct InstallEnv {
  const Config& config;
  // Receives `update-progress`.
  shell::EventSink& app;
  // The running launcher's full path; its folder is the launcher folder.
  ExecutablePath executable_path;
  const SwapRunner& swap;
  // Ends the process; `end_launcher_process` outside tests.
  ExitProcess exit_process;
  UpdateLimits limits{};
};

// Flushes the logs and ends the process with `code` at once, without running static
// destructors: the runtime's threads are still working and must not see globals torn down.
[[noreturn]] void end_launcher_process(int code);

// Whether a file can be created in `folder`: creates `.quill-write-probe` there and removes
// it again.
bool dir_is_writable(const std::filesystem::path& folder);

// The Russian text that sends the user to the packages when the launcher folder is not
// writable (a launcher installed from a system package cannot replace itself).
std::string manual_install_text(std::string_view version, std::string_view release_base);

// Starts the swap of the running executable for the file at `staged_path`. Errors: file
// errors, or the reading errors "no parent dir", "no filename", "no staged filename".
std::expected<void, UpdateError> staged_swap_install(const std::filesystem::path& staged_path,
                                                     const ExecutablePath& executable_path,
                                                     const SwapRunner& swap);

// The whole install. On success it calls `exit_process(0)` `exit_delay` after the swap has
// started and returns only when that hook does (in tests). `page_info` is the page's copy of
// the update information; only its `latest_version` is looked at, for a warning.
//
// Besides the errors of `fetch_update_info`, `download_update` and `staged_swap_install`:
//   "server: update {v} is not newer than the running version {running}"
//   "server: no signed update asset for this platform"
//   "server: update URL host not trusted: {url}"
//   the manual-install text                     the launcher folder is not writable
//   the swap runner's refusal of the launcher's file name
//   "signing pubkey not configured for this build"
//   "parse: sig b64: {e}", "parse: sig not 64 bytes"
//   "signature mismatch"
//   "parse: no parent dir for current_exe"
// Nothing is written before every check has passed, and a failed run leaves no
// `pending-launcher.exe` behind.
std::expected<void, UpdateError> install_update(const formats::UpdateInfo& page_info,
                                                const InstallEnv& env);

}  // namespace omra::updater
